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
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/thread_cache.h"
#include "platform/walk/parallel_walk.h"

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

// Path order as the index keeps it: by folder, then by name.
int compare_paths(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                  std::string_view name_b) {
  if (int c = folder_a.compare(folder_b)) return c;
  return name_a.compare(name_b);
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
CompareBuffers& thread_buffers() { return platform::thread_cache<CompareBuffers>(); }

// Both files hold exactly `size` bytes, the same ones. Reading stops at
// the first difference, and never goes past `size`: a file that is not
// the size the walk measured is changed, whatever it holds.
bool same_open_content(platform::RegularFile& a, platform::RegularFile& b, uint64_t size, DiffStats* stats) {
  if (a.metadata().size != size || b.metadata().size != size) return false;
  // The same file reached twice (a folder compared with itself, hard
  // links) is equal to itself.
  if (a.metadata().device == b.metadata().device && a.metadata().inode == b.metadata().inode) return true;
  if (size >= kSequentialHint) {
    a.advise_sequential();
    b.advise_sequential();
  }
  if (stats) std::atomic_ref(stats->pairs_read).fetch_add(1, std::memory_order_relaxed);
  CompareBuffers& buffers = thread_buffers();
  uint64_t left_to_read = size;
  uint64_t bytes = 0;
  bool same = true;
  while (same && left_to_read > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_to_read, kCompareChunk));
    auto na = a.read(buffers.left.get(), want);
    if (na) bytes += *na;
    if (!na || *na != want) {
      same = false;
      break;
    }
    auto nb = b.read(buffers.right.get(), want);
    if (nb) bytes += *nb;
    same = nb && *nb == want && std::memcmp(buffers.left.get(), buffers.right.get(), want) == 0;
    left_to_read -= want;
  }
  if (stats) std::atomic_ref(stats->bytes_read).fetch_add(bytes, std::memory_order_relaxed);
  return same;
}

// A path that is a file on both sides.
struct ContentPair {
  const IndexedEntry* left;
  const IndexedEntry* right;
  bool same = false;
};

// The folder of one side that holds `folder` (a relative path, "" for the
// root, which may itself be a link to a folder).
Result<platform::OpenFolder> open_side_folder(const std::string& root, std::string_view folder) {
  if (folder.empty()) return platform::OpenFolder::open(root, platform::Links::kFollow);
  return platform::OpenFolder::open(platform::join_path(root, folder), platform::Links::kRefuse);
}

// Pairs of one folder read by one task: the task opens the folder on each
// side once and every file by its name there. A folder of many files, or
// of big ones, is cut into several tasks so that it is still read on many
// cores.
struct CompareTask {
  size_t begin;
  size_t end;
  uint64_t bytes;
};
constexpr size_t kTaskFiles = 64;
constexpr uint64_t kTaskBytes = 8 << 20;

// Reads the pairs' content, many at once. `pairs` are in path order, so
// the files of one folder stand together. Each verdict lands in its pair,
// so the order of the work does not reach the report.
void compare_contents(const std::string& left, const TreeIndex& left_index, const std::string& right,
                      const TreeIndex& right_index, const std::vector<ContentPair*>& pairs, DiffStats& stats) {
  std::vector<CompareTask> tasks;
  for (size_t i = 0; i < pairs.size();) {
    CompareTask task{i, i, 0};
    const uint32_t folder = pairs[i]->left->folder;
    while (task.end < pairs.size() && task.end - task.begin < kTaskFiles && task.bytes < kTaskBytes &&
           pairs[task.end]->left->folder == folder) {
      task.bytes += pairs[task.end]->left->size;
      ++task.end;
    }
    tasks.push_back(task);
    i = task.end;
  }
  // The biggest first, so that no long read starts last and holds up the
  // end.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const CompareTask& a, const CompareTask& b) { return a.bytes > b.bytes; });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, tasks.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
    std::string relative, left_path, right_path;  // for the fault seam of the opens
    for (size_t t = range.begin(); t != range.end(); ++t) {
      const CompareTask& task = tasks[t];
      // A folder that cannot be opened leaves its files unread: changed.
      auto left_folder = open_side_folder(left, left_index.folder(*pairs[task.begin]->left));
      if (!left_folder) continue;
      auto right_folder = open_side_folder(right, right_index.folder(*pairs[task.begin]->right));
      if (!right_folder) continue;
      for (size_t k = task.begin; k != task.end; ++k) {
        ContentPair& p = *pairs[k];
        left_index.path_into(*p.left, relative);
        left_path = platform::join_path(left, relative);
        right_path = platform::join_path(right, relative);
        auto a = platform::RegularFile::open_at(left_folder->handle(), p.left->name, left_path);
        if (!a) continue;
        auto b = platform::RegularFile::open_at(right_folder->handle(), p.right->name, right_path);
        p.same = b && same_open_content(*a, *b, p.left->size, &stats);
      }
    }
  });
}

// Sorted by size descending, then by path: the page's order. The sort is
// stable, so paths that show alike on the page keep the order of the
// walk's indexes.
void sort_entries(std::vector<FileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
}

FileEntry entry_of(const TreeIndex& index, const IndexedEntry& e, std::string& relative) {
  index.path_into(e, relative);
  return make_diff_entry(relative, e.is_dir, e.size);
}

}  // namespace

uint32_t TreeIndex::add_folder(std::string_view relative) {
  folders_.push_back(text_.add(relative));
  return static_cast<uint32_t>(folders_.size() - 1);
}

void TreeIndex::add(uint32_t folder, std::string_view name, bool is_dir, uint64_t size) {
  const std::string_view stored = text_.add(name);
  entries_.push_back({stored.data(), static_cast<uint32_t>(stored.size()), folder, is_dir ? 0 : size, is_dir});
}

void TreeIndex::sort() {
  // Folder paths are compared once, to rank them; the entries are then
  // placed by their folder's rank (counted, not compared) and only the
  // names within each folder are sorted. A sort of whole paths would
  // compare the long shared folder part again for every pair of entries.
  std::vector<uint32_t> by_path(folders_.size());
  for (uint32_t k = 0; k < by_path.size(); ++k) by_path[k] = k;
  tbb::parallel_sort(by_path.begin(), by_path.end(),
                     [this](uint32_t a, uint32_t b) { return folders_[a] < folders_[b]; });
  // A folder read in several batches is entered once per batch: its
  // entries share one rank.
  std::vector<uint32_t> rank(folders_.size());
  uint32_t ranks = 0;
  for (size_t k = 0; k < by_path.size(); ++k) {
    if (k > 0 && folders_[by_path[k]] != folders_[by_path[k - 1]]) ++ranks;
    rank[by_path[k]] = ranks;
  }
  if (!by_path.empty()) ++ranks;
  std::vector<size_t> start(ranks + 1, 0);
  for (const IndexedEntry& e : entries_) ++start[rank[e.folder] + 1];
  for (uint32_t k = 0; k < ranks; ++k) start[k + 1] += start[k];
  std::vector<IndexedEntry> placed(entries_.size());
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const IndexedEntry& e : entries_) placed[next[rank[e.folder]]++] = e;
  }
  // Names are the OS's bytes, which one folder holds once, so no two
  // entries share a path.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ranks), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t k = range.begin(); k != range.end(); ++k) {
      std::sort(placed.begin() + static_cast<ptrdiff_t>(start[k]),
                placed.begin() + static_cast<ptrdiff_t>(start[k + 1]),
                [this](const IndexedEntry& a, const IndexedEntry& b) { return name(a) < name(b); });
    }
  });
  entries_ = std::move(placed);
}

void TreeIndex::path_into(const IndexedEntry& e, std::string& out) const {
  out.assign(folder(e));
  if (!out.empty()) out.push_back('/');
  out.append(name(e));
}

const IndexedEntry* TreeIndex::find(std::string_view path) const {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), 0, [&](const IndexedEntry& e, int) {
    return compare_paths(folder(e), name(e), dir, last) < 0;
  });
  return it != entries_.end() && folder(*it) == dir && name(*it) == last ? &*it : nullptr;
}

Result<TreeIndex> index_tree(const std::string& root, const CancelFlag& cancel, const ProgressCallback& progress) {
  TreeIndex index;
  Ticker recorded(progress, {.step = kDiffProgressStep});
  platform::ParallelWalkOptions options;
  options.rules = {.follow_root_link = true, .cancel = &cancel};
  options.stat_entries = true;
  // Folders are read on all cores; the entries are counted and reported
  // here, on one thread, so the counts go up one by one.
  platform::ParallelWalk walk(root, std::move(options));
  platform::WalkBatch batch;
  std::string relative;
  while (walk.next_batch(batch)) {
    if (batch.dir.empty()) continue;  // the root's own entry
    const std::string_view dir = relative_dir(root, batch.dir);
    std::optional<uint32_t> folder;
    for (const platform::ParallelEntry& e : batch.entries) {
      // An entry with an error is a folder that could not be listed, seen a
      // second time: it was recorded with its parent's listing.
      if (e.error != 0 || e.kind == platform::EntryKind::kLink) continue;
      const bool is_dir = e.kind == platform::EntryKind::kDir;
      if (!is_dir && !e.meta) continue;  // gone, or unreadable, since the listing
      if (!folder) folder = index.add_folder(dir);
      index.add(*folder, e.name, is_dir, is_dir ? 0 : e.meta->size);
      recorded.tick_with([&]() -> const std::string& {
        relative.assign(dir);
        if (!relative.empty()) relative.push_back('/');
        relative.append(e.name);
        return relative;
      });
    }
  }
  if (walk.outcome() == platform::WalkOutcome::kCancelled) return fail_cancelled();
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
  if (!a) return false;
  auto b = platform::RegularFile::open(right);
  return b && same_open_content(*a, *b, size, stats);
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
  const TreeIndex& li = *left_index;
  const TreeIndex& ri = *right_index;
  const std::vector<IndexedEntry>& l = li.entries();
  const std::vector<IndexedEntry>& r = ri.entries();

  DiffReport report;
  report.left = lossy_utf8(left);
  report.right = lossy_utf8(right);

  // Both indexes are in path order, so one pass over both lines them up.
  std::vector<ContentPair> pairs;  // in path order
  std::string relative;
  size_t i = 0, j = 0;
  while (i < l.size() || j < r.size()) {
    const int order = i == l.size()   ? 1
                      : j == r.size() ? -1
                                      : compare_paths(li.folder(l[i]), li.name(l[i]), ri.folder(r[j]), ri.name(r[j]));
    if (order < 0) {
      report.only_left.push_back(entry_of(li, l[i++], relative));
    } else if (order > 0) {
      report.only_right.push_back(entry_of(ri, r[j++], relative));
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
    // Only pairs of equal size are read.
    std::vector<ContentPair*> to_read;
    for (ContentPair& p : pairs) {
      if (p.left->size == p.right->size) to_read.push_back(&p);
    }
    compare_contents(left, li, right, ri, to_read, st);
  } else {
    for (ContentPair& p : pairs) p.same = p.left->size == p.right->size;
  }

  for (const ContentPair& p : pairs) {
    if (p.same) {
      ++report.identical_files;
    } else {
      report.changed.push_back(entry_of(li, *p.left, relative));
    }
  }
  sort_entries(report.only_left);
  sort_entries(report.only_right);
  sort_entries(report.changed);
  return report;
}

}  // namespace ordalis
