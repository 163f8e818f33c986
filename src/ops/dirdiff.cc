#include "ops/dirdiff.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "base/ticker.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/parallel_walk.h"

namespace ordalis {

namespace {

// The path of a folder that the walk read, relative to the root it was
// reached from: the walk builds every folder's path by joining names onto
// the root as given.
std::string_view relative_dir(std::string_view root, std::string_view dir) {
  if (dir.size() <= root.size()) return {};
  std::string_view rest = dir.substr(root.size());
  if (rest.front() == '/') rest.remove_prefix(1);
  return rest;
}

// One piece of each file per read: the whole of a small file, a big one in
// steps that keep two buffers per thread small.
constexpr size_t kCompareChunk = 262144;

// Files from this size on are announced to the kernel as read front to
// back, so read-ahead grows when the page cache is cold.
constexpr uint64_t kSequentialHint = 1 << 20;

struct CompareBuffers {
  std::unique_ptr<char[]> left{new char[kCompareChunk]};
  std::unique_ptr<char[]> right{new char[kCompareChunk]};
};

// Per thread, so that comparing many small files allocates nothing.
CompareBuffers& thread_buffers() {
  thread_local CompareBuffers buffers;
  return buffers;
}

// A pair of files with the same size on both sides, to be read.
struct ContentPair {
  const IndexedEntry* left;
  const IndexedEntry* right;
  bool same = false;
};

// Sorted by size descending, then by path: the page's order. The sort is
// stable, so paths that show alike on the page keep the byte order of the
// walk's indexes.
void sort_entries(std::vector<FileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
}

}  // namespace

void TreeIndex::add(std::string_view path, bool is_dir, uint64_t size) {
  entries_.push_back({text_.add(path), is_dir, is_dir ? 0 : size});
}

void TreeIndex::sort() {
  // Each relative path is made of the names' own bytes, which one folder
  // holds once, so no two entries share a path.
  tbb::parallel_sort(entries_.begin(), entries_.end(),
                     [](const IndexedEntry& a, const IndexedEntry& b) { return a.path < b.path; });
}

const IndexedEntry* TreeIndex::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const IndexedEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

Result<TreeIndex> index_tree(const std::string& root, const CancelFlag& cancel, const ProgressCallback& progress) {
  TreeIndex index;
  Ticker recorded(progress, {.step = kDiffProgressStep});
  platform::ParallelWalkOptions options;
  options.follow_root_link = true;
  options.stat_entries = true;
  options.cancel = &cancel;
  // Folders are read on all cores; the entries are counted and reported
  // here, one thread, so the counts go up one by one.
  platform::ParallelWalk walk(root, std::move(options));
  platform::WalkBatch batch;
  std::string relative;
  while (walk.next_batch(batch)) {
    if (batch.dir.empty()) continue;  // the root's own entry
    const std::string_view dir = relative_dir(root, batch.dir);
    for (const platform::ParallelEntry& e : batch.entries) {
      // An entry with an error is a folder that could not be listed, seen a
      // second time: it was recorded with its parent's listing.
      if (e.error != 0 || e.kind == platform::EntryKind::kLink) continue;
      const bool is_dir = e.kind == platform::EntryKind::kDir;
      if (!is_dir && !e.meta) continue;  // gone, or unreadable, since the listing
      relative.assign(dir);
      if (!relative.empty()) relative.push_back('/');
      relative.append(e.name);
      index.add(relative, is_dir, is_dir ? 0 : e.meta->size);
      recorded.tick(relative);
    }
  }
  if (walk.outcome() == platform::WalkOutcome::kCancelled) return fail(std::string(kCancelledText));
  index.sort();
  return index;
}

FileEntry make_diff_entry(std::string_view relative, bool is_dir, uint64_t size) {
  FileEntry entry;
  entry.path = lossy_utf8(relative);
  const size_t slash = entry.path.rfind('/');
  entry.name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
  entry.is_dir = is_dir;
  entry.size = is_dir ? 0 : size;
  return entry;
}

bool same_content(const std::string& left, const std::string& right, uint64_t size, DiffStats* stats) {
  auto a = platform::RegularFile::open(left);
  if (!a || a->metadata().size != size) return false;
  auto b = platform::RegularFile::open(right);
  if (!b || b->metadata().size != size) return false;
  // The same file reached twice (a folder compared with itself, hard
  // links) is equal to itself.
  if (a->metadata().device == b->metadata().device && a->metadata().inode == b->metadata().inode) return true;
  if (size >= kSequentialHint) {
    a->advise_sequential();
    b->advise_sequential();
  }
  if (stats) std::atomic_ref(stats->pairs_read).fetch_add(1, std::memory_order_relaxed);
  CompareBuffers& buffers = thread_buffers();
  uint64_t left_to_read = size;
  uint64_t bytes = 0;
  bool same = true;
  while (same) {
    // The last piece asks for one byte more than is left: a file that grew
    // since it was measured is not the file that was compared by size.
    const bool last = left_to_read < kCompareChunk;
    const size_t expected = last ? static_cast<size_t>(left_to_read) : kCompareChunk;
    const size_t want = last ? expected + 1 : expected;
    auto na = a->read(buffers.left.get(), want);
    if (na) bytes += *na;
    if (!na || *na != expected) {
      same = false;
      break;
    }
    auto nb = b->read(buffers.right.get(), want);
    if (nb) bytes += *nb;
    same = nb && *nb == expected && std::memcmp(buffers.left.get(), buffers.right.get(), expected) == 0;
    if (last) break;
    left_to_read -= expected;
  }
  if (stats) std::atomic_ref(stats->bytes_read).fetch_add(bytes, std::memory_order_relaxed);
  return same;
}

Result<DiffReport> diff_dirs(const std::string& left, const std::string& right, bool compare_content,
                             const CancelFlag& cancel, const ProgressCallback& progress, DiffStats* stats) {
  DiffStats local_stats;
  DiffStats& st = stats ? *stats : local_stats;
  st = DiffStats{};

  auto left_index = index_tree(left, cancel, progress);
  if (!left_index) return fail(std::move(left_index.error()));
  auto right_index = index_tree(right, cancel, progress);
  if (!right_index) return fail(std::move(right_index.error()));
  const std::vector<IndexedEntry>& l = left_index->entries();
  const std::vector<IndexedEntry>& r = right_index->entries();

  DiffReport report;
  report.left = lossy_utf8(left);
  report.right = lossy_utf8(right);

  // Both indexes are sorted by path, so one pass over both lines them up in
  // the union's byte order.
  std::vector<ContentPair> pairs;  // files on both sides, in union order
  size_t i = 0, j = 0;
  while (i < l.size() || j < r.size()) {
    if (j == r.size() || (i < l.size() && l[i].path < r[j].path)) {
      report.only_left.push_back(make_diff_entry(l[i].path, l[i].is_dir, l[i].size));
      ++i;
    } else if (i == l.size() || r[j].path < l[i].path) {
      report.only_right.push_back(make_diff_entry(r[j].path, r[j].is_dir, r[j].size));
      ++j;
    } else {
      // A folder on either side is no file to compare; its entries below
      // are lined up on their own.
      if (!l[i].is_dir && !r[j].is_dir) pairs.push_back({&l[i], &r[j]});
      ++i;
      ++j;
    }
  }
  report.compared_files = pairs.size();

  if (compare_content) {
    // Only pairs of equal size are read, biggest first, so that no long
    // read starts last and holds up the end.
    std::vector<ContentPair*> to_read;
    for (ContentPair& p : pairs) {
      if (p.left->size == p.right->size) to_read.push_back(&p);
    }
    std::stable_sort(to_read.begin(), to_read.end(),
                     [](const ContentPair* a, const ContentPair* b) { return a->left->size > b->left->size; });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, to_read.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
      std::string left_path, right_path;
      for (size_t k = range.begin(); k != range.end(); ++k) {
        ContentPair& p = *to_read[k];
        left_path = platform::join_path(left, p.left->path);
        right_path = platform::join_path(right, p.right->path);
        p.same = same_content(left_path, right_path, p.left->size, &st);
      }
    });
  } else {
    for (ContentPair& p : pairs) p.same = p.left->size == p.right->size;
  }

  for (const ContentPair& p : pairs) {
    if (p.same) {
      ++report.identical_files;
    } else {
      report.changed.push_back(make_diff_entry(p.left->path, false, p.left->size));
    }
  }
  sort_entries(report.only_left);
  sort_entries(report.only_right);
  sort_entries(report.changed);
  return report;
}

}  // namespace ordalis
