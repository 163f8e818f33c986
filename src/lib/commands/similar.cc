// The similar-image finder's start command and job: the folder check, the
// options, and the report in its wire form.

#include <algorithm>

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/similar.h"

namespace ordalis {

Answer cmd_similar_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  SimilarOptions options;
  options.threshold = std::min(ctx.args.u32("threshold"), kMaxSimilarThreshold);
  options.skip_hidden = ctx.args.flag("skipHidden");
  // The runner turns a cancel into "similar-done" with a null report and
  // any other error into "similar-failed".
  return start_folder_job(
      ctx, kSimilarJob, {*root},
      [root = root->path, options](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        auto report = find_similar_images(root, options, cancel, progress);
        if (!report) return fail(std::move(report.error()));
        JobFields fields;
        fields.set_text("report", record_text(*report));
        return fields;
      });
}

}  // namespace ordalis
