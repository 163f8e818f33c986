#include "ops/list.h"

#include <algorithm>
#include <any>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/mount_id.h"
#include "platform/walk/read_ahead_walk.h"

namespace ordalis {

namespace pf = platform;

namespace {

// A folder's runs' texts as its listing made them, in path order. Each
// sub-folder's entry is marked with how many come before it; the rest
// come after the last sub-folder.
struct FolderRuns {
  std::vector<std::string> texts;
  size_t next = 0;  // the first not yet handed on
};

// A run is cut after this many files: the text of one folder of a hundred
// thousand files is not made, nor held, in one piece.
constexpr size_t kRunFiles = 512;

}  // namespace

void list_files_under(const std::string& dir, bool skip_hidden, const std::function<std::string(const FileRun&)>& text,
                      const std::function<void(std::string&&)>& take) {
  const std::optional<uint64_t> root_mount = pf::mount_id_of(dir, true);
  // Path order is each folder's entries in byte order of their names with
  // a sub-folder's whole sub-tree in its name's place: the walk's order
  // once each listing is sorted. The files' own metadata is read and their
  // runs' texts made where the folder was listed, on the walk's workers;
  // the listing keeps only the sub-folders.
  const auto make_runs = [&](pf::FolderListing& listing, const pf::ListedFolder& at) {
    auto& entries = listing.entries;
    std::sort(entries.begin(), entries.end(), [&listing](const pf::ListedEntry& a, const pf::ListedEntry& b) {
      return listing.name(a) < listing.name(b);
    });
    std::string folder(at.path);
    if (!folder.ends_with('/')) folder.push_back('/');
    FolderRuns runs;
    std::vector<FileRun::File> files;
    const auto end_run = [&] {
      if (files.empty()) return;
      runs.texts.push_back(text(FileRun{folder, files}));
      files.clear();
    };
    size_t kept = 0;
    for (pf::ListedEntry& e : entries) {
      if (e.kind == pf::EntryKind::kDir) {
        end_run();
        e.mark = static_cast<uint32_t>(runs.texts.size());
        entries[kept++] = e;
        continue;
      }
      if (e.kind != pf::EntryKind::kOther || !e.is_regular) continue;
      // Replaced since it was listed, or bound over from another mount:
      // not a file of this tree.
      auto stat = pf::lstat_at_with_mount(at.folder, listing.names.data() + e.name_at);
      if (!stat || !stat->meta.is_regular) continue;
      if (root_mount && stat->mount_id && *stat->mount_id != *root_mount) continue;
      files.push_back({listing.name(e), stat->meta.size});
      if (files.size() == kRunFiles) end_run();
    }
    entries.resize(kept);
    end_run();
    if (!runs.texts.empty()) listing.note = std::move(runs);
  };
  pf::ReadAheadWalk walk(dir, {.rules = {.follow_root_link = true, .skip_hidden = skip_hidden}, .hook = make_runs});
  const auto runs_of = [&walk]() -> FolderRuns* {
    pf::FolderListing* listing = walk.listing();
    return listing != nullptr && listing->note.has_value() ? &std::any_cast<FolderRuns&>(listing->note) : nullptr;
  };
  while (const pf::WalkStep* s = walk.next()) {
    if (s->depth == 0 && !s->leave) {
      if (s->kind == pf::EntryKind::kDir) continue;
      // The start is itself a file: kept whole as its name.
      auto meta = pf::stat_path(dir);
      if (!meta || !meta->is_regular) continue;
      const FileRun::File file{dir, meta->size};
      take(text(FileRun{"", std::span(&file, 1)}));
      continue;
    }
    FolderRuns* runs = runs_of();
    if (runs == nullptr) continue;
    // Before a sub-folder the runs its entry counts; after the last one the
    // rest.
    const size_t until = s->leave ? runs->texts.size() : s->mark;
    for (; runs->next < until; ++runs->next) take(std::move(runs->texts[runs->next]));
  }
}

}  // namespace ordalis
