// The search's start command and job: the folder check, the options, and
// the hits in their wire form.

#include "ops/search.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"

namespace ordalis {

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
  return start_folder_job(
      ctx, kSearchJob, {*root},
      [root = root->path, options = std::move(options)](const CancelFlag& cancel,
                                                        const ProgressCallback& progress) -> Result<JobFields> {
        auto result = search_files(root, options, progress, cancel);
        if (!result) return fail(std::move(result.error()));
        JobFields fields;
        fields.set_text("truncated", result->truncated ? "true" : "false");
        fields.set_text("hits", records_text(std::span<const SearchHit>(result->hits), fields.room_for("hits")));
        return fields;
      });
}

}  // namespace ordalis
