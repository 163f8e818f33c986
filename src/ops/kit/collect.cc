#include "ops/kit/collect.h"

#include <algorithm>

#include "platform/mount_id.h"
#include "platform/walk/parallel_walk.h"

namespace ordalis {

namespace pf = platform;

void FileCollection::path_into(const CollectedFile& f, std::string& out) const {
  out.assign(folders[f.folder]);
  out.append(f.name, f.name_len);
}

std::string FileCollection::path(const CollectedFile& f) const {
  std::string out;
  path_into(f, out);
  return out;
}

namespace {

// Byte order with the separator below every other byte: at the first
// difference a "/" means that side's component ended first.
unsigned path_rank(char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; }

bool path_text_less(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) return false;
  if (ia == a.end()) return true;
  return path_rank(*ia) < path_rank(*ib);
}

}  // namespace

bool FileCollection::path_less(const CollectedFile& a, const CollectedFile& b) const {
  const std::string_view fa = folder(a), fb = folder(b), na = name(a), nb = name(b);
  if (a.folder == b.folder) return path_text_less(na, nb);
  // Walk both paths as folder + name without joining them.
  const size_t la = fa.size() + na.size(), lb = fb.size() + nb.size();
  const auto at = [](std::string_view f, std::string_view n, size_t i) {
    return i < f.size() ? f[i] : n[i - f.size()];
  };
  // Folder prefixes usually share a long head: skip it in one go.
  size_t i = static_cast<size_t>(std::mismatch(fa.begin(), fa.end(), fb.begin(), fb.end()).first - fa.begin());
  for (; i < la && i < lb; ++i) {
    const char ca = at(fa, na, i), cb = at(fb, nb, i);
    if (ca != cb) return path_rank(ca) < path_rank(cb);
  }
  return la < lb;
}

uint32_t FileCollection::add_folder(std::string_view prefix) {
  folders.push_back(text_.add(prefix));
  return static_cast<uint32_t>(folders.size() - 1);
}

void FileCollection::add_file(uint32_t folder, std::string_view name, uint64_t size) {
  const std::string_view kept = text_.add(name);
  files.push_back({folder, static_cast<uint32_t>(kept.size()), kept.data(), size});
}

void FileCollection::add_file(uint32_t folder, std::string_view name, uint64_t size, const FileIdentity& identity) {
  add_file(folder, name, size);
  identities.push_back(identity);
}

namespace {

// A file's own metadata; nullopt when it is no longer a regular file of
// this tree (replaced since it was listed, or bound over from another
// mount: trashing "the copy" of a bound file would lose both).
std::optional<pf::Metadata> tree_file_metadata(const std::string& root, bool follow_root_link,
                                               std::optional<uint64_t> root_mount, const pf::ParallelEntry& e,
                                               pf::FolderHandle folder) {
  if (!folder) {
    // The root itself is a file.
    auto meta = follow_root_link ? pf::stat_path(root) : pf::lstat_path(root);
    if (!meta || !meta->is_regular) return std::nullopt;
    return *meta;
  }
  auto stat = pf::lstat_at_with_mount(folder, e.name.c_str());
  if (!stat || !stat->meta.is_regular) return std::nullopt;
  if (root_mount && stat->mount_id && *stat->mount_id != *root_mount) return std::nullopt;
  return stat->meta;
}

}  // namespace

Result<std::unique_ptr<FileCollection>> collect_files(const std::string& root, const CollectOptions& options) {
  const std::optional<uint64_t> root_mount = pf::mount_id_of(root, options.follow_root_link);
  pf::ParallelWalkOptions walk_options;
  walk_options.rules = {
      .follow_root_link = options.follow_root_link, .skip_hidden = options.skip_hidden, .cancel = options.cancel};
  // The metadata is read by the hook, on the worker that holds the open
  // folder, and only for the files the filter lets through.
  walk_options.hook = [&](pf::WalkBatch& batch, pf::FolderHandle folder) {
    auto& entries = batch.entries;
    std::erase_if(entries, [&](pf::ParallelEntry& e) {
      if (e.error != 0) return true;
      if (e.kind == pf::EntryKind::kDir) return false;
      if (!e.is_regular) return true;
      if (options.name_filter &&
          !options.name_filter(e.depth == 0 ? pf::last_component(e.name).value_or(e.name) : std::string_view(e.name))) {
        return true;
      }
      auto meta = tree_file_metadata(root, options.follow_root_link, root_mount, e, folder);
      if (!meta || meta->size < options.min_size) return true;
      e.meta = *meta;
      return false;
    });
  };
  pf::ParallelWalk walk(root, std::move(walk_options));
  auto out = std::make_unique<FileCollection>();
  FileCollection& c = *out;
  pf::WalkBatch batch;
  std::string prefix;
  while (walk.next_batch(batch)) {
    bool have_folder = false;
    uint32_t folder = 0;
    for (const pf::ParallelEntry& e : batch.entries) {
      if (options.cancel != nullptr && options.cancel->is_set()) return fail_cancelled();
      if (e.kind == pf::EntryKind::kDir || !e.meta) continue;
      if (!have_folder) {
        prefix = batch.dir;
        if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
        folder = c.add_folder(prefix);
        have_folder = true;
      }
      if (options.identity) {
        c.add_file(folder, e.name, e.meta->size, {e.meta->modified, e.meta->device, e.meta->inode});
      } else {
        c.add_file(folder, e.name, e.meta->size);
      }
      if (options.on_kept) options.on_kept(c, c.files.back());
    }
  }
  if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  return out;
}

}  // namespace ordalis
