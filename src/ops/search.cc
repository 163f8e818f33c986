#include "ops/search.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/kit/ordered_parallel.h"
#include "ops/kit/regex.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/read_ahead_walk.h"
#include "platform/walk.h"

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
  const std::string name = lossy_utf8(name_bytes);
  if (c.name_expression) return re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *c.name_expression);
  return c.name_needle.empty() || to_lower_full(name).find(c.name_needle) != std::string::npos;
}

// Folders and links are not examined; every other entry (FIFOs and
// devices too, whose content is never read) is a file.
bool is_examined(const pf::WalkEntry& e) { return e.kind == pf::EntryKind::kOther; }

SearchHit make_hit(std::string_view path, std::string_view name, uint64_t size, int64_t modified,
                   std::optional<MatchLine> line) {
  return {lossy_utf8(path), lossy_utf8(name), size, modified, std::move(line)};
}

// The walker stops as cancelled before the next entry once the flag is
// set; what was found is then dropped.
Result<SearchResult> finish(SearchResult result, const pf::TreeWalker& walker) {
  if (!result.truncated && walker.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  return result;
}

// Without a content condition only names are tested: no file is opened,
// and only a hit costs a metadata query. The folders are listed ahead on
// all cores while the names are tested in walk order here.
Result<SearchResult> search_names(const std::string& root, const Conditions& c, const SearchOptions& options,
                                  Ticker& examined, const CancelFlag& cancel) {
  SearchResult result;
  pf::ReadAheadWalk walk(root, {.rules = {.follow_root_link = true, .skip_hidden = options.skip_hidden, .cancel = &cancel}});
  while (const pf::WalkStep* s = walk.next()) {
    if (s->leave || s->depth == 0 || s->kind != pf::EntryKind::kOther) continue;
    if (name_passes(c, s->name)) {
      const std::string path = pf::join_path(walk.folder(), s->name);
      const auto meta = pf::lstat_path(path);
      result.hits.push_back(make_hit(path, s->name, meta ? meta->size : 0, meta ? meta->modified : 0, std::nullopt));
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

// Where a zero byte most often is: binary files show one in their first
// bytes, so their rest is not read.
constexpr size_t kFirstRead = 64 << 10;

Tested test_content(const std::string& path, const Conditions& c, uint64_t max_bytes, const EncodingDetector& detect,
                    std::atomic<uint64_t>& opened) {
  Tested out;
  // No link is followed and nothing but a regular file is read: a FIFO, or
  // a file swapped for a link since the listing, is never opened for its
  // content and cannot hold the search up.
  auto file = pf::RegularFile::open(path, pf::Links::kRefuse);
  if (!file) return out;
  opened.fetch_add(1, std::memory_order_relaxed);
  // This look at the open file is both the listing's size and the fresh
  // one: what the file gains after it is not read.
  const pf::Metadata& meta = file->metadata();
  if (meta.size == 0 || meta.size > max_bytes) return out;
  const auto size = static_cast<size_t>(meta.size);
  thread_local std::string buffer;
  if (buffer.size() < size) buffer.resize(size);
  size_t have = 0;
  const size_t first = std::min(size, kFirstRead);
  auto got = file->read(buffer.data(), first);
  if (!got) return out;
  have = *got;
  if (std::memchr(buffer.data(), '\0', have) != nullptr) return out;
  if (have == first && size > first) {
    if (size >= (size_t{1} << 20)) file->advise_sequential();
    got = file->read(buffer.data() + first, size - first);
    if (!got) return out;
    have += *got;
    if (std::memchr(buffer.data() + first, '\0', have - first) != nullptr) return out;
  }
  out.line = match_content(std::string_view(buffer.data(), have), c.content, detect);
  out.size = meta.size;
  out.modified = meta.modified;
  // A big buffer is not kept by every thread for the rest of the run.
  if (buffer.size() > (size_t{1} << 20)) std::string().swap(buffer);
  return out;
}

// Files go to the workers in small batches: one file's test can be a few
// microseconds, less than handing it over.
constexpr size_t kBatchFiles = 16;

// How many batches may be on their way at once: enough to keep every core
// reading, few enough that a search that stops early (the limit, a
// cancel) has not walked far ahead.
size_t read_ahead_batches() { return std::clamp<size_t>(4 * std::thread::hardware_concurrency(), 8, 64); }

struct Candidate {
  std::string path;
  size_t name_at;    // where the name starts in `path`
  bool name_passed;  // only these are read
  std::string_view name() const { return std::string_view(path).substr(name_at); }
};

// With a content condition, files are read on all cores while the walk
// goes on; their outcomes are taken strictly in walk order, where hits are
// kept, files counted and the limit applied, exactly as one thread would.
Result<SearchResult> search_contents(pf::TreeWalker& walker, const Conditions& c, const SearchOptions& options,
                                     Ticker& examined, const EncodingDetector& detect, std::atomic<uint64_t>& opened) {
  SearchResult result;
  using Batch = std::vector<Candidate>;
  using Outcomes = std::vector<Tested>;
  ordered_parallel<Batch, Outcomes>(
      read_ahead_batches(),
      [&]() -> std::optional<Batch> {
        Batch batch;
        batch.reserve(kBatchFiles);
        while (batch.size() < kBatchFiles) {
          const pf::WalkEntry* e = walker.next();
          if (e == nullptr) break;
          if (e->error != 0 || !is_examined(*e)) continue;
          const size_t name_at = e->path.size() - e->name.size();
          batch.push_back({std::string(e->path), name_at, name_passes(c, e->name)});
        }
        if (batch.empty()) return std::nullopt;
        return batch;
      },
      [&](Batch& batch) {
        Outcomes outcomes(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) {
          if (batch[i].name_passed) {
            outcomes[i] = test_content(batch[i].path, c, options.max_content_bytes, detect, opened);
          }
        }
        return outcomes;
      },
      [&](Batch&& batch, Outcomes&& outcomes) {
        for (size_t i = 0; i < batch.size(); ++i) {
          if (outcomes[i].line) {
            result.hits.push_back(make_hit(batch[i].path, batch[i].name(), outcomes[i].size, outcomes[i].modified,
                                           std::move(outcomes[i].line)));
            if (result.hits.size() >= options.max_hits) {
              // The file that fills the list is not counted.
              result.truncated = true;
              return false;
            }
          }
          examined.tick(batch[i].name());
        }
        return true;
      });
  return finish(std::move(result), walker);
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
  pf::TreeWalker walker(root, {.follow_root_link = true, .skip_hidden = options.skip_hidden, .cancel = &cancel});
  std::atomic<uint64_t> opened{0};
  auto result = search_contents(walker, *conditions, options, examined, detect, opened);
  if (stats) stats->opened = opened.load();
  return result;
}

}  // namespace ordalis
