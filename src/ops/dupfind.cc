#include "ops/dupfind.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/kit/collect.h"
#include "ops/kit/digest.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/thread_cache.h"

namespace ordalis {

namespace {

// The walk, on all cores: regular files of at least the minimum size, each
// with the metadata read relative to its open folder.
Result<std::unique_ptr<FileCollection>> collect_dup_candidates(const std::string& root, const DupOptions& options,
                                                               const CancelFlag& cancel,
                                                               const ProgressCallback& progress) {
  Ticker collected(progress, {.step = kDupProgressStep, .phase = kDupPhaseCollect, .total = 0});
  CollectOptions collect;
  collect.follow_root_link = true;
  collect.skip_hidden = options.skip_hidden;
  collect.min_size = options.min_size;
  collect.identity = true;
  collect.cancel = &cancel;
  collect.on_kept = [&](const FileCollection& c, const CollectedFile& f) { collected.tick(c.name(f)); };
  return collect_files(root, collect);
}

// How many files of one folder a task reads, and from how many bytes on a
// task of whole reads takes no more files.
constexpr size_t kRunFiles = 64;
constexpr uint64_t kRunBytes = 8 << 20;

// What a head or full read of one file gave.
struct Digested {
  DigestBytes digest{};
  bool ok = false;
  // The head read covered the whole file: the digest is its full digest
  // as well.
  bool whole = false;
};

bool same_key(const Digested& a, const Digested& b) { return a.ok == b.ok && a.digest == b.digest; }
bool key_less(const Digested& a, const Digested& b) {
  if (a.ok != b.ok) return !a.ok;  // failed reads form their own key
  return a.digest < b.digest;
}

// Opens files of the collection by their names in their open folder: a
// run of one folder's files looks the folder's path up once instead of
// every file's whole path. The scan's root may be a link to a folder; the
// folders below it are opened without following a link, as the walk saw
// them.
class FolderFiles {
 public:
  FolderFiles(const FileCollection& c, std::string_view root_prefix) : c_(c), root_prefix_(root_prefix) {}

  // The open folder of `f`; none when it cannot be opened.
  platform::FolderHandle folder_of(const CollectedFile& f) {
    const platform::OpenFolder* folder = folder_.get(f.folder, [&] {
      const std::string_view prefix = c_.folder(f);
      const bool root = prefix == root_prefix_;
      // A trailing "/" would follow a link.
      std::string path(root || prefix.size() <= 1 ? prefix : prefix.substr(0, prefix.size() - 1));
      return platform::OpenFolder::open(path, root ? platform::Links::kFollow : platform::Links::kRefuse);
    });
    return folder ? folder->handle() : platform::FolderHandle();
  }
  // The file's whole path, for the fault seam of its open.
  const std::string& path(const CollectedFile& f) {
    c_.path_into(f, path_);
    return path_;
  }
  // Opens `f` in its folder as the walk measured it: the reader holds the
  // count it reads against the size, so the open asks nothing more. Only
  // an empty file gets the open's check that it is still a regular file
  // of that size: a FIFO or a device reads as nothing too.
  Result<platform::RegularFile> open_measured(const CollectedFile& f, const FileIdentity& id) {
    const platform::FolderHandle dir = folder_of(f);
    if (!dir) return fail(std::string());  // the folder is gone: nothing to say of the file
    if (f.size > 0) {
      return platform::RegularFile::open_measured_at(
          dir, f.name, {platform::EntryKind::kOther, true, f.size, id.modified, id.device, id.inode}, path(f));
    }
    auto file = platform::RegularFile::open_at(dir, f.name, path(f));
    if (file && file->metadata().size != 0) return fail(std::string());
    return file;
  }

 private:
  const FileCollection& c_;
  std::string_view root_prefix_;
  platform::FolderCache<uint32_t> folder_;
  std::string path_;
};

// A file is read only as far as the size the walk recorded (and one byte
// more, to notice growth): one whose size changed since is no longer the
// file it was grouped by and is left out, and a file that lies about its
// size (/proc) cannot keep the scan reading. The count read tells the
// size (FolderFiles::open_measured). A head shorter than the file says
// nothing of its size; the full read, which checks, comes after.
Digested head_digest(FolderFiles& files, const CollectedFile& f, const FileIdentity& id) {
  Digested out;
  const uint64_t size = f.size;
  auto file = files.open_measured(f, id);
  if (!file) return out;
  const size_t head = size < kDupHeadBytes ? static_cast<size_t>(size) : kDupHeadBytes;
  out.whole = size <= kDupHeadBytes;
  const size_t want = out.whole ? head + 1 : head;
  char buffer[kDupHeadBytes + 1];
  auto n = file->read_once(buffer, want);
  if (!n) return out;
  size_t got = *n;
  // A read that stops at the size the walk saw is the end. One may come
  // back short before it on network and FUSE file systems, and a short
  // head would keep real copies apart: such a read goes on to the end.
  if (got < head) {
    auto more = file->read(buffer + got, want - got);
    if (!more) return out;
    got += *more;
  }
  if (out.whole ? got != size : got < head) return out;
  out.digest = blake3_of(buffer, head);
  out.ok = true;
  return out;
}

// Files from this size on are announced to the kernel as read front to
// back, so read-ahead grows when the page cache is cold.
constexpr uint64_t kSequentialHint = 1 << 20;

// As for the head, the count read tells the size: the whole file is read
// up to the size the walk saw and one byte more, so a file that changed
// size, or is no regular file any more, is left out. Stops between pieces when the flag is set: the run is
// then cancelled and a half-read digest would never be used.
// One buffer per thread for all its files: a fresh one per file costs
// more than the reads of a small one.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes{new char[StreamOptions{}.chunk]};
};

Digested full_digest(FolderFiles& files, const CollectedFile& f, const FileIdentity& id, const CancelFlag& cancel) {
  Digested out;
  auto file = files.open_measured(f, id);
  if (!file) return out;
  if (f.size >= kSequentialHint) file->advise_sequential();
  Digester digester{DigestAlgo::kBlake3};
  char* const buffer = platform::thread_cache<ReadBuffer>().bytes.get();
  auto streamed = digest_stream(*file, digester, {.limit = f.size, .buffer = buffer, .cancel = &cancel});
  if (!streamed || streamed->more || streamed->bytes != f.size) return out;
  out.digest = digester.finish()[0];
  out.ok = true;
  return out;
}

// A run of `order` (positions) whose files share a folder.
struct FolderRun {
  size_t begin;
  size_t end;
  uint64_t bytes;
};

// Sorts `order` by folder and cuts it into runs of one folder each, of at
// most `max_files` files and, past the first file, `max_bytes`: a folder
// of many files, or of big ones, is still read on many cores.
template <class FileAt>
std::vector<FolderRun> folder_runs(std::vector<uint32_t>& order, FileAt file_at, size_t max_files, uint64_t max_bytes) {
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint32_t fa = file_at(a).folder, fb = file_at(b).folder;
    return fa != fb ? fa < fb : a < b;
  });
  std::vector<FolderRun> runs;
  for (size_t i = 0; i < order.size();) {
    FolderRun run{i, i, 0};
    const uint32_t folder = file_at(order[i]).folder;
    while (run.end < order.size() && run.end - run.begin < max_files && run.bytes < max_bytes &&
           file_at(order[run.end]).folder == folder) {
      run.bytes += file_at(order[run.end]).size;
      ++run.end;
    }
    runs.push_back(run);
    i = run.end;
  }
  return runs;
}

// `work(files, position)` for every position of `order` in `runs`, the
// runs on all cores; stops early once the flag is set.
template <class Work>
void for_each_in_runs(const FileCollection& c, std::string_view root_prefix, const std::vector<FolderRun>& runs,
                      const std::vector<uint32_t>& order, const CancelFlag& cancel, Work work) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, runs.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    FolderFiles files(c, root_prefix);
    for (size_t k = r.begin(); k != r.end(); ++k) {
      for (size_t i = runs[k].begin; i != runs[k].end; ++i) {
        if (cancel.is_set()) return;
        work(files, order[i]);
      }
    }
  });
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

// The candidates that share their size with another, as spans of
// `members` (one span per size, smallest first).
struct SizeGroups {
  std::vector<uint32_t> members;  // files of all size groups, group after group
  std::vector<Span> spans;
};

// Size groups: the candidates ordered by size, then the runs of two or
// more. Paths of one file (hard links) count once, by the first path in
// path order: trashing "the copy" would free nothing.
SizeGroups group_by_size(const FileCollection& c) {
  std::vector<uint32_t> by_size(c.files.size());
  std::iota(by_size.begin(), by_size.end(), 0u);
  tbb::parallel_sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
    const CollectedFile& fa = c.files[a];
    const CollectedFile& fb = c.files[b];
    const FileIdentity& ia = c.identities[a];
    const FileIdentity& ib = c.identities[b];
    if (fa.size != fb.size) return fa.size < fb.size;
    if (ia.device != ib.device) return ia.device < ib.device;
    if (ia.inode != ib.inode) return ia.inode < ib.inode;
    return c.path_less(fa, fb);
  });
  std::erase_if(by_size, [&, prev = std::optional<uint32_t>()](uint32_t i) mutable {
    const bool same = prev && c.identities[*prev].device == c.identities[i].device &&
                      c.identities[*prev].inode == c.identities[i].inode && c.files[*prev].size == c.files[i].size;
    if (!same) prev = i;
    return same;
  });
  SizeGroups out;
  for (size_t i = 0; i < by_size.size();) {
    size_t j = i + 1;
    while (j < by_size.size() && c.files[by_size[j]].size == c.files[by_size[i]].size) ++j;
    if (j - i >= 2) {
      out.spans.push_back({out.members.size(), out.members.size() + (j - i)});
      out.members.insert(out.members.end(), by_size.begin() + static_cast<ptrdiff_t>(i),
                         by_size.begin() + static_cast<ptrdiff_t>(j));
    }
    i = j;
  }
  return out;
}

// What the stages share: the collection, the size groups' members and
// where the root's own folder ends.
struct Stage {
  const FileCollection& c;
  const std::vector<uint32_t>& members;
  std::string root_prefix;
  const CancelFlag& cancel;
  const ProgressCallback& progress;

  const CollectedFile& file_at(uint32_t position) const { return c.files[members[position]]; }
  const FileIdentity& identity_at(uint32_t position) const { return c.identities[members[position]]; }
};

// Head stage: one digest per position in `members`, read folder by folder
// on all cores. Answers how many files were opened.
uint64_t read_heads(const Stage& s, std::vector<Digested>& digests) {
  std::atomic<uint64_t> head_reads{0};
  std::vector<uint32_t> order(s.members.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto file_at = [&](uint32_t p) -> const CollectedFile& { return s.file_at(p); };
  const std::vector<FolderRun> runs = folder_runs(order, file_at, kRunFiles, UINT64_MAX);
  // The heads are read on all cores, yet the page hears them counted in
  // order, as if read one after another.
  Ticker ticker(s.progress,
                {.step = kDupProgressStep, .phase = kDupPhasePartial, .total = s.members.size(), .in_order = true});
  for_each_in_runs(s.c, s.root_prefix, runs, order, s.cancel, [&](FolderFiles& files, uint32_t p) {
    const CollectedFile& f = s.file_at(p);
    head_reads.fetch_add(1, std::memory_order_relaxed);
    digests[p] = head_digest(files, f, s.identity_at(p));
    ticker.tick(s.c.name(f));
  });
  return head_reads.load();
}

// Full stage over every file of every head group: each digest that is not
// already the whole file's is written over with the full digest. Fills the
// stage's figures in `st`.
void read_whole(const Stage& s, const std::vector<uint32_t>& positions, const std::vector<Span>& head_groups,
                std::vector<Digested>& digests, DupStats& st) {
  std::vector<uint32_t> full_order;
  for (const Span& g : head_groups) {
    full_order.insert(full_order.end(), positions.begin() + static_cast<ptrdiff_t>(g.begin),
                      positions.begin() + static_cast<ptrdiff_t>(g.end));
  }
  st.full_total = full_order.size();
  const auto file_at = [&](uint32_t p) -> const CollectedFile& { return s.file_at(p); };
  // The biggest runs first, so that no long read starts last and holds up
  // the end.
  std::vector<FolderRun> runs = folder_runs(full_order, file_at, kRunFiles, kRunBytes);
  std::stable_sort(runs.begin(), runs.end(), [](const FolderRun& a, const FolderRun& b) { return a.bytes > b.bytes; });
  std::atomic<uint64_t> whole_reads{0};
  Ticker ticker(s.progress, {.step = kDupProgressStep, .phase = kDupPhaseFull, .total = full_order.size()});
  for_each_in_runs(s.c, s.root_prefix, runs, full_order, s.cancel, [&](FolderFiles& files, uint32_t p) {
    const CollectedFile& f = s.file_at(p);
    if (!(digests[p].ok && digests[p].whole)) {
      whole_reads.fetch_add(1, std::memory_order_relaxed);
      digests[p] = full_digest(files, f, s.identity_at(p), s.cancel);
      // A file that cannot be read whole is in no group.
      if (!digests[p].ok) return;
    }
    ticker.tick(s.c.name(f));
  });
  st.full_done = ticker.count();
  st.whole_reads = whole_reads.load();
}

// The result records, largest first. The records are made last and the
// digests let go first: the moment both the tables and the records exist
// is the scan's peak of memory.
std::vector<DupGroup> make_groups(const Stage& s, const std::vector<uint32_t>& positions,
                                  const std::vector<Span>& full_groups, std::vector<Digested>& digests) {
  std::vector<DupGroup> groups(full_groups.size());
  for (size_t k = 0; k < full_groups.size(); ++k) {
    const uint32_t first = positions[full_groups[k].begin];
    groups[k].hash = hex_text(digests[first].digest);
    groups[k].size = s.file_at(first).size;
  }
  std::vector<Digested>().swap(digests);
  std::string path;
  for (size_t k = 0; k < full_groups.size(); ++k) {
    std::vector<DupFile> files;
    files.reserve(full_groups[k].size());
    for (size_t i = full_groups[k].begin; i < full_groups[k].end; ++i) {
      const CollectedFile& f = s.file_at(positions[i]);
      s.c.path_into(f, path);
      files.push_back(
          {lossy_utf8(path), lossy_utf8(s.c.name(f)), groups[k].size, s.identity_at(positions[i]).modified});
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

}  // namespace

uint64_t dup_min_size_bytes(double min_size_mb) {
  const double bytes = min_size_mb * 1024.0 * 1024.0;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 is exact in a double; anything from it on does not fit.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

Result<std::vector<DupGroup>> find_duplicates(const std::string& root, const DupOptions& options,
                                              const CancelFlag& cancel, const ProgressCallback& progress,
                                              DupStats* stats) {
  DupStats local_stats;
  DupStats& st = stats ? *stats : local_stats;
  st = DupStats{};

  auto collected = collect_dup_candidates(root, options, cancel, progress);
  if (!collected) return fail(std::move(collected.error()));
  const FileCollection& c = **collected;
  st.candidates = c.files.size();
  if (cancel.is_set()) return fail_cancelled();

  const SizeGroups sizes = group_by_size(c);
  if (sizes.spans.empty()) return std::vector<DupGroup>{};
  st.head_total = sizes.members.size();
  Stage stage{c, sizes.members, root, cancel, progress};
  if (stage.root_prefix.empty() || stage.root_prefix.back() != '/') stage.root_prefix.push_back('/');

  // One digest per position in `members`; the full stage later writes its
  // digest over the head digest of the same file.
  std::vector<Digested> digests(sizes.members.size());
  st.head_reads = read_heads(stage, digests);
  if (cancel.is_set()) return fail_cancelled();

  // Head groups, as runs of `positions`. Files whose head could not be
  // read form a group of their own, whose full reads then decide.
  std::vector<uint32_t> positions(sizes.members.size());
  std::iota(positions.begin(), positions.end(), 0u);
  const std::vector<Span> head_groups =
      split_runs(positions, sizes.spans, digests, [](const Digested&) { return true; });

  read_whole(stage, positions, head_groups, digests, st);
  if (cancel.is_set()) return fail_cancelled();

  const std::vector<Span> full_groups =
      split_runs(positions, head_groups, digests, [](const Digested& d) { return d.ok; });
  return make_groups(stage, positions, full_groups, digests);
}

}  // namespace ordalis
