// The folder comparison's start command and job: both folder checks, and
// the report in its wire form.

#include <string_view>

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/dirdiff.h"

namespace ordalis {

namespace {

constexpr std::string_view kLeftNotAFolder = "左侧不是目录: {}";
constexpr std::string_view kRightNotAFolder = "右侧不是目录: {}";

}  // namespace

Answer cmd_diff_start(CommandContext& ctx) {
  auto left = chosen_folder(ctx.args.text("left"), kLeftNotAFolder);
  if (!left) return fail(std::move(left.error()));
  auto right = chosen_folder(ctx.args.text("right"), kRightNotAFolder);
  if (!right) return fail(std::move(right.error()));

  const bool compare_content = ctx.args.flag("compareContent");
  // The runner turns a cancel into "diff-done" with a null report and any
  // other error into "diff-failed"; it looks at the left side again first,
  // as the command did.
  return start_folder_job(ctx, kDiffJob, {*left, *right},
                          [left = left->path, right = right->path, compare_content](
                              const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                            auto report = diff_dirs(left, right, compare_content, cancel, progress);
                            if (!report) return fail(std::move(report.error()));
                            JobFields fields;
                            fields.set_text("report", record_text(std::move(*report)));
                            return fields;
                          });
}

}  // namespace ordalis
