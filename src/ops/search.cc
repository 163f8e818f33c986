#include "ops/search.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <tbb/info.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/kit/ordered_parallel.h"
#include "ops/kit/regex.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/thread_cache.h"
#include "platform/walk/read_ahead_walk.h"

namespace ordalis {

namespace pf = platform;

namespace {

// What one run compiled and lower-cased once, before the walk.
struct Conditions {
  std::unique_ptr<const re2::RE2> name_expression;
  std::string name_needle;  // "" with an expression or without a name condition
  bool has_content = false;
  std::unique_ptr<const re2::RE2> content_expression;
  ContentMatcher content;
};

Result<Conditions> prepare(const SearchOptions& options) {
  if (options.name_pattern.empty() && options.content_pattern.empty()) return fail(std::string(kSearchNoPattern));
  Conditions c;
  if (!options.name_pattern.empty() && options.name_is_regex) {
    auto re = compile_regex(options.name_pattern);
    if (!re) return fail(invalid_name_regex_error(re.error()));
    c.name_expression = std::move(*re);
  }
  if (!options.content_pattern.empty() && options.content_is_regex) {
    auto re = compile_regex(options.content_pattern);
    if (!re) return fail(invalid_content_regex_error(re.error()));
    c.content_expression = std::move(*re);
  }
  if (!c.name_expression) c.name_needle = to_lower_full(options.name_pattern);
  c.has_content = !options.content_pattern.empty();
  c.content.expression = c.content_expression.get();
  if (!c.content_expression) c.content.needle = to_lower_full(options.content_pattern);
  return c;
}

bool name_passes(const Conditions& c, std::string_view name_bytes) {
  if (!c.name_expression && c.name_needle.empty()) return true;
  const std::string name = lossy_utf8(name_bytes);
  if (c.name_expression) return re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *c.name_expression);
  return c.name_needle.empty() || to_lower_full(name).find(c.name_needle) != std::string::npos;
}

SearchHit make_hit(std::string_view path, std::string_view name, uint64_t size, int64_t modified,
                   std::optional<MatchLine> line) {
  return {lossy_utf8(path), lossy_utf8(name), size, modified, std::move(line)};
}

// What the name test found in one folder: the metadata of its hits, each
// hit marked with its place here plus one.
using FolderHits = std::vector<pf::Metadata>;

// Without a content condition only names are tested: no file is opened,
// and only a hit costs a metadata query. The names are tested, and the
// hits' metadata read, on the walk's workers as each folder is listed
// (relative to the open folder); hits are kept and files counted here, in
// walk order.
Result<SearchResult> search_names(const std::string& root, const Conditions& c, const SearchOptions& options,
                                  Ticker& examined, const CancelFlag& cancel) {
  SearchResult result;
  const auto test_names = [&c](pf::FolderListing& listing, const pf::ListedFolder& at) {
    FolderHits hits;
    std::string path;
    for (pf::ListedEntry& e : listing.entries) {
      if (e.kind != pf::EntryKind::kOther || !name_passes(c, listing.name(e))) continue;
      // The fault seam knows files by their paths.
      path.assign(pf::join_path(at.path, listing.name(e)));
      const auto meta = pf::lstat_at(at.folder, listing.names.data() + e.name_at, path);
      hits.push_back(meta ? *meta : pf::Metadata{});
      e.mark = static_cast<uint32_t>(hits.size());
    }
    if (!hits.empty()) listing.note = std::move(hits);
  };
  pf::ReadAheadWalk walk(
      root,
      {.rules = {.follow_root_link = true, .skip_hidden = options.skip_hidden, .cancel = &cancel}, .hook = test_names});
  while (const pf::WalkStep* s = walk.next()) {
    if (s->leave || s->depth == 0 || s->kind != pf::EntryKind::kOther) continue;
    if (s->mark != 0) {
      const pf::Metadata& meta = std::any_cast<const FolderHits&>(walk.listing()->note)[s->mark - 1];
      result.hits.push_back(
          make_hit(pf::join_path(walk.folder(), s->name), s->name, meta.size, meta.modified, std::nullopt));
      if (result.hits.size() >= options.max_hits) {
        result.truncated = true;
        return result;
      }
    }
    examined.tick(s->name);
  }
  if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  return result;
}

// One file's content test, on a worker.
struct Tested {
  std::optional<MatchLine> line;  // none: no hit
  uint64_t size = 0;
  int64_t modified = 0;
};

// Binary files show a zero byte in their first bytes, so their rest is
// not read: one page tells most of them, and holds most text files
// whole, which one read then takes. A bigger first read would take a few
// more text files whole but copy the head of every bigger binary file,
// which costs more than the second read those text files need.
constexpr size_t kFirstRead = 4 << 10;
// The rest of a bigger file is read in pieces of this size, up to the
// first zero byte.
constexpr size_t kLaterRead = 1 << 20;

// Each thread's buffer of the file it reads, kept for its next.
struct ReadBuffer {
  std::string bytes;
};

// The test of an open file. `meta` is what the open saw, or none for a
// file opened as the listing named it: one that fits the first read is
// then taken as read, without asking its size, and only a hit is asked
// for its metadata (and is no hit when it is no longer a regular file). A
// bigger one is measured before more of it is read: one past the limit is
// not read on, and no more than its size then is read.
Tested test_file(pf::RegularFile& file, std::optional<pf::Metadata> meta, const Conditions& c, uint64_t max_bytes,
                 const EncodingDetector& detect) {
  Tested out;
  if (meta && (meta->size == 0 || meta->size > max_bytes)) return out;
  std::string& buffer = platform::thread_cache<ReadBuffer>().bytes;
  // One byte past the limit tells a file over it.
  uint64_t want = max_bytes < kFirstRead ? max_bytes + 1 : kFirstRead;
  if (meta) want = std::min(want, meta->size);
  const auto first = static_cast<size_t>(want);
  if (buffer.size() < first) buffer.resize(first);
  auto got = meta ? file.read(buffer.data(), first) : file.read_once(buffer.data(), first);
  if (!got || *got == 0 || *got > max_bytes) return out;
  size_t have = *got;
  if (std::memchr(buffer.data(), '\0', have) != nullptr) return out;
  if (have == first) {
    if (!meta) {
      auto now = file.fresh_metadata();
      if (!now || !now->is_regular || now->size > max_bytes) return out;
      meta = *now;
    }
    const auto size = static_cast<size_t>(meta->size);
    if (size > have) {
      if (buffer.size() < size) buffer.resize(size);
      if (size >= (size_t{1} << 20)) file.advise_sequential();
      while (have < size) {
        got = file.read(buffer.data() + have, std::min(kLaterRead, size - have));
        if (!got) return out;
        const bool zero = std::memchr(buffer.data() + have, '\0', *got) != nullptr;
        have += *got;
        if (zero) return out;
        if (*got == 0) break;
      }
    }
  }
  out.line = match_content(std::string_view(buffer.data(), have), c.content, detect);
  // A big buffer is not kept by every thread for the rest of the run.
  if (buffer.size() > (size_t{1} << 20)) std::string().swap(buffer);
  if (!out.line) return out;
  if (!meta) {
    auto now = file.fresh_metadata();
    if (!now || !now->is_regular) {
      out.line.reset();
      return out;
    }
    meta = *now;
  }
  out.size = meta->size;
  out.modified = meta->modified;
  return out;
}

// Files go to the workers in batches: one file's test can be a few
// microseconds, less than handing it over, and a batch's files mostly
// share their folder, which its worker then opens once.
constexpr size_t kBatchFiles = 64;

unsigned usable_cores() { return static_cast<unsigned>(std::max(1, tbb::info::default_concurrency())); }

// How many batches may be on their way at once: enough that a worker held
// up on one batch (a big file, a moment without a core) does not leave the
// others waiting on it, few enough that a search that stops early (the
// limit, a cancel) has not read far ahead.
size_t read_ahead_batches() { return std::clamp<size_t>(8 * usable_cores(), 16, 128); }

// Marks the root as the file to test, where the root is no folder.
constexpr uint32_t kRootItself = UINT32_MAX;

// Files of the walk in walk order, each named relative to one of the
// batch's folders.
struct Batch {
  struct File {
    uint32_t folder;   // into `folders`, or kRootItself
    uint32_t name_at;  // into `names`, NUL-terminated there
    uint32_t name_len;
    bool regular;  // only these are read
  };
  std::vector<std::string> folders;
  std::string names;
  std::vector<File> files;

  std::string_view name(const File& f) const { return {names.data() + f.name_at, f.name_len}; }
};

// The open folder of a batch's files, one folder at a time. The root may
// be a link to a folder; the folders below it are opened without
// following a link, as the walk saw them.
class BatchFolder {
 public:
  explicit BatchFolder(const std::string& root) : root_(root) {}
  pf::FolderHandle open(const Batch& batch, uint32_t folder) {
    const pf::OpenFolder* open = folder_.get(folder, [&] {
      const std::string& path = batch.folders[folder];
      auto opened = pf::OpenFolder::open(path, path == root_ ? pf::Links::kFollow : pf::Links::kRefuse);
      short_read_is_end_ = opened && opened->short_read_is_end();
      return opened;
    });
    return open ? open->handle() : pf::FolderHandle();
  }
  // Whether one short read takes a file of the folder open() last opened
  // whole.
  bool short_read_is_end() const { return short_read_is_end_; }

 private:
  const std::string& root_;
  pf::FolderCache<uint32_t> folder_;
  bool short_read_is_end_ = false;
};

// With a content condition, files are read on all cores while the walk
// goes on; their outcomes are taken strictly in walk order, where hits are
// kept, files counted, the limit applied and the cancel flag looked at
// before each file, exactly as one thread would.
Result<SearchResult> search_contents(const std::string& root, const Conditions& c, const SearchOptions& options,
                                     Ticker& examined, const CancelFlag& cancel, const EncodingDetector& detect,
                                     std::atomic<uint64_t>& opened) {
  SearchResult result;
  bool cancelled = false;
  // The walk starts with one worker and takes more only while the files
  // are drawn faster than it lists them: where folders hold many files
  // one or two keep ahead of the readers, where they hold a file or two
  // it takes more, up to half the cores. The files are read on every core
  // meanwhile: more listing threads would only take cores from the
  // readers, and each holds memory of its own. On one core the walk's
  // caller lists alone.
  const unsigned cores = usable_cores();
  pf::ReadAheadWalk walk(root,
                         {.rules = {.follow_root_link = true, .skip_hidden = options.skip_hidden, .cancel = &cancel},
                          .threads = cores == 1 ? 0 : std::max(1u, cores / 2)});
  using Outcomes = std::vector<Tested>;
  ordered_parallel<Batch, Outcomes>(
      read_ahead_batches(),
      [&]() -> std::optional<Batch> {
        Batch batch;
        batch.files.reserve(kBatchFiles);
        while (batch.files.size() < kBatchFiles) {
          const pf::WalkStep* s = walk.next();
          if (s == nullptr) break;
          if (s->leave || s->error != 0 || s->kind != pf::EntryKind::kOther) continue;
          uint32_t folder = kRootItself;
          if (s->depth > 0) {
            const std::string_view at = walk.folder();
            if (batch.folders.empty() || batch.folders.back() != at) batch.folders.emplace_back(at);
            folder = static_cast<uint32_t>(batch.folders.size() - 1);
          }
          batch.files.push_back({folder, static_cast<uint32_t>(batch.names.size()),
                                 static_cast<uint32_t>(s->name.size()), s->is_regular});
          batch.names.append(s->name);
          batch.names.push_back('\0');
        }
        if (batch.files.empty()) return std::nullopt;
        return batch;
      },
      [&](Batch& batch) {
        Outcomes outcomes(batch.files.size());
        BatchFolder folder(root);
        std::string path;
        for (size_t i = 0; i < batch.files.size(); ++i) {
          const Batch::File& f = batch.files[i];
          if (!name_passes(c, batch.name(f))) continue;
          // No link is followed and the open cannot block: a FIFO, or a
          // file swapped for a link since the listing, cannot hold the
          // search up. A root that is itself a file is opened by its path.
          Result<pf::RegularFile> file = fail(std::string());
          if (f.folder == kRootItself) {
            file = pf::RegularFile::open(root, pf::Links::kRefuse);
          } else if (f.regular) {
            const pf::FolderHandle dir = folder.open(batch, f.folder);
            if (!dir) continue;
            // The fault seam knows files by their paths.
            path.assign(batch.folders[f.folder]);
            if (!path.ends_with('/')) path.push_back('/');
            path.append(batch.name(f));
            file = pf::RegularFile::open_listed_at(dir, batch.names.data() + f.name_at, path);
          }
          if (!file) continue;
          opened.fetch_add(1, std::memory_order_relaxed);
          std::optional<pf::Metadata> meta;
          if (f.folder == kRootItself) {
            meta = file->metadata();
          } else if (!folder.short_read_is_end()) {
            // Where a read may come back short before the end, the file is
            // measured first and read to its size.
            auto now = file->fresh_metadata();
            if (!now || !now->is_regular) continue;
            meta = *now;
          }
          outcomes[i] = test_file(*file, meta, c, options.max_content_bytes, detect);
        }
        return outcomes;
      },
      [&](Batch&& batch, Outcomes&& outcomes) {
        for (size_t i = 0; i < batch.files.size(); ++i) {
          if (cancel.is_set()) {
            cancelled = true;
            return false;
          }
          const Batch::File& f = batch.files[i];
          const std::string_view name = batch.name(f);
          if (outcomes[i].line) {
            const std::string path = f.folder == kRootItself ? root : pf::join_path(batch.folders[f.folder], name);
            result.hits.push_back(
                make_hit(path, name, outcomes[i].size, outcomes[i].modified, std::move(outcomes[i].line)));
            if (result.hits.size() >= options.max_hits) {
              // The file that fills the list is not counted.
              result.truncated = true;
              return false;
            }
          }
          examined.tick(name);
        }
        return true;
      });
  if (!result.truncated && (cancelled || walk.outcome() == pf::WalkOutcome::kCancelled)) return fail_cancelled();
  return result;
}

}  // namespace

std::string invalid_name_regex_error(std::string_view engine_error) {
  return fmt::format("名称正则无效: {}", engine_error);
}

std::string invalid_content_regex_error(std::string_view engine_error) {
  return fmt::format("内容正则无效: {}", engine_error);
}

Result<SearchResult> search_files(const std::string& root, const SearchOptions& options,
                                  const ProgressCallback& progress, const CancelFlag& cancel,
                                  const EncodingDetector& detect, SearchStats* stats) {
  auto conditions = prepare(options);
  if (!conditions) return fail(std::move(conditions.error()));
  // Hidden entries below the root are dropped by the walker itself, and a
  // hidden folder is not entered; the root is walked whatever its name,
  // and through a link.
  Ticker examined(progress, {.step = kSearchProgressStep});
  if (!conditions->has_content) return search_names(root, *conditions, options, examined, cancel);
  std::atomic<uint64_t> opened{0};
  auto result = search_contents(root, *conditions, options, examined, cancel, detect, opened);
  if (stats) stats->opened = opened.load();
  return result;
}

}  // namespace ordalis
