#include "ops/dupfind.h"

#include <fcntl.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "base/text.h"
#include "blake3.h"
#include "platform/fs.h"
#include "platform/mount_id.h"
#include "platform/names.h"
#include "platform/walk.h"

namespace ordalis {

namespace {

using Digest = std::array<uint8_t, BLAKE3_OUT_LEN>;

// Whole files are read in pieces this large: big enough that the hasher
// runs its widest SIMD path and the syscall cost vanishes, small enough to
// stay in the L2 cache of the core that hashes it.
constexpr size_t kFullChunk = 256 * 1024;

// Files from this size on are announced to the kernel as read front to
// back, so read-ahead grows when the page cache is cold.
constexpr uint64_t kSequentialHint = 1 << 20;

// Append-only storage in fixed blocks: growing never copies what is
// already there, so a big tree's paths are held once and not, for a
// moment, one and a half times.
class PathArena {
 public:
  // A copy of `text` with a NUL after it, valid as long as the arena.
  const char* add(std::string_view text) {
    const size_t need = text.size() + 1;
    if (left_ < need) {
      const size_t n = std::max(kBlock, need);
      blocks_.emplace_back(new char[n]);
      next_ = blocks_.back().get();
      left_ = n;
    }
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    next_ += need;
    left_ -= need;
    return at;
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// A vector that grows by whole blocks, for the same reason.
template <class T>
class BlockVector {
 public:
  void push_back(const T& value) {
    if ((size_ & kMask) == 0) blocks_.emplace_back(new T[kPerBlock]);
    blocks_.back()[size_ & kMask] = value;
    ++size_;
  }
  T& operator[](size_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](size_t i) const { return blocks_[i >> kShift][i & kMask]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kShift = 12;
  static constexpr size_t kPerBlock = size_t{1} << kShift;
  static constexpr size_t kMask = kPerBlock - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

// One regular file the walk met: its folder's prefix and its own name.
// Keeping each folder's path once, not in every file's path, halves what
// a big tree's names take.
struct Listed {
  uint32_t folder;    // index into Collection::folders
  uint32_t name_len;
  const char* name;   // in the arena
  uint64_t size;
  int64_t modified;
};

struct Collection {
  PathArena arena;
  std::vector<std::string_view> folders;  // a path's part before the name, "/" included
  BlockVector<Listed> files;
  std::vector<uint32_t> kept;  // the candidates: indexes into `files`, in walk order

  std::string_view name(const Listed& f) const { return {f.name, f.name_len}; }
  void path_into(const Listed& f, std::string& out) const {
    out.assign(folders[f.folder]);
    out.append(f.name, f.name_len);
  }
};

// The full path of `f` in the calling thread's own buffer: the platform
// calls take a NUL-ended std::string, and this keeps that from
// allocating per file.
const std::string& thread_path(const Collection& c, const Listed& f) {
  thread_local std::string buffer;
  c.path_into(f, buffer);
  return buffer;
}

// The shared counter of one stage: reports every kDupProgressStep files,
// from whichever thread reaches the step. The name reported is that
// thread's own file, one of the most recent ones.
class StageCounter {
 public:
  StageCounter(std::string_view phase, uint64_t total, const ProgressCallback& progress)
      : phase_(phase), total_(total), progress_(progress) {}

  void count(std::string_view name) {
    const uint64_t n = done_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kDupProgressStep == 0 && progress_) {
      progress_(Progress{n, total_, lossy_utf8(name), phase_});
    }
  }
  uint64_t done() const { return done_.load(std::memory_order_relaxed); }

 private:
  std::string_view phase_;
  uint64_t total_;
  const ProgressCallback& progress_;
  std::atomic<uint64_t> done_{0};
};

// How many listed files wait for their stat at most: the reports of a
// slow walk keep coming while it runs.
constexpr size_t kStatBatch = 4096;

// The walk only lists; sizes and times are read in batches on all cores,
// since one stat per file is most of a walk's cost. The reports come in
// walk order all the same, and the flag is still looked at before each
// entry.
Result<std::unique_ptr<Collection>> collect_dup_candidates(const std::string& root, const DupOptions& options,
                                                           const CancelFlag& cancel,
                                                           const ProgressCallback& progress) {
  auto out = std::make_unique<Collection>();
  Collection& c = *out;
  bool cancelled = false;
  // The walk does not enter folders of another mount; a single file bound
  // over another path is only seen in its own mount id (trashing "the copy"
  // would lose both).
  const std::optional<uint64_t> root_mount = platform::mount_id_of(root, true);
  const auto other_mount = [&](std::optional<uint64_t> id) { return root_mount && id && *id != *root_mount; };

  size_t settled = 0;  // files before this index have been looked at
  std::vector<uint8_t> keep;
  // Stats the files listed since the last batch and keeps the candidates;
  // false when the flag was found set.
  const auto settle = [&]() {
    const size_t begin = settled, end = c.files.size();
    settled = end;
    keep.assign(end - begin, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) return;
        Listed& f = c.files[i];
        auto stat = platform::lstat_with_mount(thread_path(c, f));
        // Replaced by something else since it was listed: not a file any more.
        if (!stat || !stat->meta.is_regular || stat->meta.size < options.min_size) continue;
        // A file bound over another one from elsewhere in the tree.
        if (other_mount(stat->mount_id)) continue;
        f.size = stat->meta.size;
        f.modified = stat->meta.modified;
        keep[i - begin] = 1;
      }
    });
    for (size_t i = begin; i < end; ++i) {
      if (cancel.is_set()) return false;
      if (!keep[i - begin]) continue;
      c.kept.push_back(static_cast<uint32_t>(i));
      if (c.kept.size() % kDupProgressStep == 0 && progress) {
        progress(Progress{c.kept.size(), 0, lossy_utf8(c.name(c.files[i])), kDupPhaseCollect});
      }
    }
    return !cancel.is_set();
  };

  const auto visit = [&](const platform::WalkEntry& e) {
    if (cancel.is_set()) {
      cancelled = true;
      return platform::WalkControl::kStop;
    }
    if (e.depth == 0) return platform::WalkControl::kContinue;
    if (options.skip_hidden && platform::is_hidden_name(e.name)) return platform::WalkControl::kSkip;
    if (e.kind == platform::EntryKind::kDir) return platform::WalkControl::kContinue;
    if (e.kind != platform::EntryKind::kOther || !e.is_regular) return platform::WalkControl::kContinue;
    std::string_view prefix = e.path, name = e.name;
    if (prefix.ends_with(name)) {
      prefix.remove_suffix(name.size());
    } else {
      name = {};
    }
    if (c.folders.empty() || c.folders.back() != prefix) c.folders.push_back(c.arena.add(prefix));
    c.files.push_back({static_cast<uint32_t>(c.folders.size() - 1), static_cast<uint32_t>(name.size()),
                       c.arena.add(name), 0, 0});
    if (c.files.size() - settled >= kStatBatch && !settle()) {
      cancelled = true;
      return platform::WalkControl::kStop;
    }
    return platform::WalkControl::kContinue;
  };
  // Folders that cannot be read are left out without a word.
  platform::walk_tree(root, platform::WalkOptions{}, visit);
  if (cancelled || !settle()) return fail(std::string(kCancelledText));
  return out;
}

// What a head or full read of one file gave.
struct Digested {
  Digest digest{};
  bool ok = false;
  // The head read met the end of the file: the digest covers all of it,
  // so it is the full digest as well.
  bool whole = false;
};

bool same_key(const Digested& a, const Digested& b) { return a.ok == b.ok && a.digest == b.digest; }
bool key_less(const Digested& a, const Digested& b) {
  if (a.ok != b.ok) return !a.ok;  // failed reads form their own key
  return a.digest < b.digest;
}

Digested head_digest(const std::string& path) {
  Digested out;
  auto fd = platform::open_regular_file(path);
  if (!fd) return out;
  char buffer[kDupHeadBytes];
  // Until 8 KiB or the end: one read may come back short on network and
  // FUSE file systems, and a short head would keep real copies apart.
  auto n = platform::read_full(*fd, buffer, sizeof buffer);
  platform::close_fd(*fd);
  if (!n) return out;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, buffer, *n);
  blake3_hasher_finalize(&hasher, out.digest.data(), out.digest.size());
  out.ok = true;
  out.whole = *n < sizeof buffer;
  return out;
}

// Stops between pieces when the flag is set: the run is then cancelled
// and a half-read digest would never be used.
Digested full_digest(const std::string& path, uint64_t size, const CancelFlag& cancel) {
  Digested out;
  auto fd = platform::open_regular_file(path);
  if (!fd) return out;
  if (size >= kSequentialHint) posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::unique_ptr<char[]> buffer(new char[kFullChunk]);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  bool failed = false;
  for (;;) {
    if (cancel.is_set()) {
      failed = true;
      break;
    }
    auto n = platform::read_full(*fd, buffer.get(), kFullChunk);
    if (!n) {
      failed = true;
      break;
    }
    blake3_hasher_update(&hasher, buffer.get(), *n);
    if (*n < kFullChunk) break;
  }
  platform::close_fd(*fd);
  if (failed) return out;
  blake3_hasher_finalize(&hasher, out.digest.data(), out.digest.size());
  out.ok = true;
  return out;
}

std::string hex_text(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

// One group as the run [begin, end) of a table of positions.
struct Span {
  size_t begin;
  size_t end;
  size_t size() const { return end - begin; }
};

// Sorts each span of `positions` by the digest at each position and
// answers the runs of two or more equal digests that `keep` accepts.
template <class Keep>
std::vector<Span> split_runs(std::vector<uint32_t>& positions, const std::vector<Span>& spans,
                             const std::vector<Digested>& digests, Keep keep) {
  std::vector<Span> runs;
  for (const Span& s : spans) {
    auto first = positions.begin() + static_cast<ptrdiff_t>(s.begin);
    auto last = positions.begin() + static_cast<ptrdiff_t>(s.end);
    std::sort(first, last, [&](uint32_t a, uint32_t b) {
      if (key_less(digests[a], digests[b])) return true;
      if (key_less(digests[b], digests[a])) return false;
      return a < b;
    });
    size_t i = s.begin;
    while (i < s.end) {
      size_t j = i + 1;
      while (j < s.end && same_key(digests[positions[i]], digests[positions[j]])) ++j;
      if (j - i >= 2 && keep(digests[positions[i]])) runs.push_back({i, j});
      i = j;
    }
  }
  return runs;
}

// A group's files in path order (the page's text, byte-wise).
void finish_dup_group(DupGroup& group, std::vector<DupFile> files) {
  std::stable_sort(files.begin(), files.end(), [](const DupFile& a, const DupFile& b) { return a.path < b.path; });
  group.files = std::move(files);
}

}  // namespace

uint64_t dup_min_size_bytes(double min_size_mb) {
  const double bytes = min_size_mb * 1024.0 * 1024.0;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 is exact in a double; anything from it on does not fit.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

Result<std::vector<DupGroup>> find_duplicates(const std::string& root, const DupOptions& options,
                                              const CancelFlag& cancel,
                                              const ProgressCallback& progress, DupStats* stats) {
  DupStats local_stats;
  DupStats& st = stats ? *stats : local_stats;
  st = DupStats{};

  auto collected = collect_dup_candidates(root, options, cancel, progress);
  if (!collected) return fail(std::move(collected.error()));
  const Collection& c = **collected;
  st.candidates = c.kept.size();
  if (cancel.is_set()) return fail(std::string(kCancelledText));

  // Size groups: the candidates ordered by size, then the runs of two or more.
  std::vector<uint32_t> by_size = c.kept;
  std::sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
    if (c.files[a].size != c.files[b].size) return c.files[a].size < c.files[b].size;
    return a < b;
  });
  std::vector<uint32_t> members;  // files of all size groups, group after group
  std::vector<Span> size_groups;
  for (size_t i = 0; i < by_size.size();) {
    size_t j = i + 1;
    while (j < by_size.size() && c.files[by_size[j]].size == c.files[by_size[i]].size) ++j;
    if (j - i >= 2) {
      size_groups.push_back({members.size(), members.size() + (j - i)});
      members.insert(members.end(), by_size.begin() + static_cast<ptrdiff_t>(i),
                     by_size.begin() + static_cast<ptrdiff_t>(j));
    }
    i = j;
  }
  std::vector<uint32_t>().swap(by_size);
  if (size_groups.empty()) return std::vector<DupGroup>{};
  st.head_total = members.size();
  const auto file_at = [&](uint32_t position) -> const Listed& { return c.files[members[position]]; };

  // Head stage. One digest per position in `members`; the full stage later
  // writes its digest over the head digest of the same file.
  std::vector<Digested> digests(members.size());
  std::atomic<uint64_t> head_reads{0};
  {
    StageCounter counter(kDupPhasePartial, members.size(), progress);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, members.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) return;
        const Listed& f = file_at(static_cast<uint32_t>(i));
        head_reads.fetch_add(1, std::memory_order_relaxed);
        digests[i] = head_digest(thread_path(c, f));
        counter.count(c.name(f));
      }
    });
  }
  st.head_reads = head_reads.load();
  if (cancel.is_set()) return fail(std::string(kCancelledText));

  // Head groups, as runs of `positions`.
  std::vector<uint32_t> positions(members.size());
  std::iota(positions.begin(), positions.end(), 0u);
  const std::vector<Span> head_groups =
      split_runs(positions, size_groups, digests, [](const Digested&) { return true; });

  // Full stage over every file of every head group; the biggest files go
  // first so that no long read starts last and holds up the end.
  std::vector<uint32_t> full_order;
  for (const Span& g : head_groups) {
    full_order.insert(full_order.end(), positions.begin() + static_cast<ptrdiff_t>(g.begin),
                      positions.begin() + static_cast<ptrdiff_t>(g.end));
  }
  st.full_total = full_order.size();
  std::stable_sort(full_order.begin(), full_order.end(),
                   [&](uint32_t a, uint32_t b) { return file_at(a).size > file_at(b).size; });
  std::atomic<uint64_t> whole_reads{0};
  {
    StageCounter counter(kDupPhaseFull, full_order.size(), progress);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, full_order.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (cancel.is_set()) return;
        const uint32_t p = full_order[i];
        const Listed& f = file_at(p);
        if (!(digests[p].ok && digests[p].whole)) {
          whole_reads.fetch_add(1, std::memory_order_relaxed);
          digests[p] = full_digest(thread_path(c, f), f.size, cancel);
          // A file that cannot be read whole is in no group.
          if (!digests[p].ok) continue;
        }
        counter.count(c.name(f));
      }
    });
    st.full_done = counter.done();
  }
  st.whole_reads = whole_reads.load();
  std::vector<uint32_t>().swap(full_order);
  if (cancel.is_set()) return fail(std::string(kCancelledText));

  const std::vector<Span> full_groups =
      split_runs(positions, head_groups, digests, [](const Digested& d) { return d.ok; });

  // The records are made last and the digests let go first: the moment
  // both the tables and the records exist is the scan's peak of memory.
  std::vector<DupGroup> groups(full_groups.size());
  for (size_t k = 0; k < full_groups.size(); ++k) {
    const uint32_t first = positions[full_groups[k].begin];
    groups[k].hash = hex_text(digests[first].digest);
    groups[k].size = file_at(first).size;
  }
  std::vector<Digested>().swap(digests);
  std::string path;
  for (size_t k = 0; k < full_groups.size(); ++k) {
    std::vector<DupFile> files;
    files.reserve(full_groups[k].size());
    for (size_t i = full_groups[k].begin; i < full_groups[k].end; ++i) {
      const Listed& f = file_at(positions[i]);
      c.path_into(f, path);
      const auto name = platform::last_component(path);
      files.push_back({lossy_utf8(path), name ? lossy_utf8(*name) : std::string(), groups[k].size, f.modified});
    }
    finish_dup_group(groups[k], std::move(files));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const DupGroup& a, const DupGroup& b) {
    // u64 arithmetic wraps; no set of real files comes near 2^64 bytes.
    const uint64_t ka = a.size * static_cast<uint64_t>(a.files.size());
    const uint64_t kb = b.size * static_cast<uint64_t>(b.files.size());
    if (ka != kb) return ka > kb;
    return a.hash < b.hash;
  });
  return groups;
}

}  // namespace ordalis
