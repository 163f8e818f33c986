// The search's start command and job: the folder check, the options, and
// the hits in their wire form.

#include "ops/search.h"
#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"

namespace ordalis {

namespace {

// The hits written straight to text, in walk order: up to 5000 lines of
// 200 characters are too big to be held as a tree and as text at once.
std::string search_hits_text(const std::vector<SearchHit>& hits) {
  size_t size = 16;
  for (const SearchHit& h : hits) {
    size += h.path.size() + h.name.size() + 96 + (h.match_line ? h.match_line->text.size() + 24 : 0);
  }
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  w.begin_array();
  for (const SearchHit& h : hits) {
    w.begin_object().key("matchLine");
    if (h.match_line) {
      w.begin_array().number(h.match_line->number).string(h.match_line->text).end_array();
    } else {
      w.null();
    }
    w.field("modified", h.modified).field("name", h.name).field("path", h.path).field("size", h.size).end_object();
  }
  w.end_array();
  return out;
}

}  // namespace

Answer cmd_search_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  // The patterns are examined by the job, which reports a fault in them as
  // its failed event.
  SearchOptions options;
  options.name_pattern = ctx.args.text("namePattern");
  options.name_is_regex = ctx.args.flag("nameIsRegex");
  options.content_pattern = ctx.args.text("contentPattern");
  options.content_is_regex = ctx.args.flag("contentIsRegex");
  options.skip_hidden = ctx.args.flag("skipHidden");
  // The runner turns a cancel into "search-done" with no hits and any other
  // error into "search-failed".
  return start_job(ctx, kSearchJob,
                   [root = std::move(root->path), options = std::move(options)](
                       const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                     auto result = search_files(root, options, progress, cancel);
                     if (!result) return fail(std::move(result.error()));
                     JobFields fields;
                     fields.set_text("hits", search_hits_text(result->hits));
                     fields.set_text("truncated", result->truncated ? "true" : "false");
                     return fields;
                   });
}

}  // namespace ordalis
