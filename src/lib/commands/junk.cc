// The junk clean-up's start command and job: the folder and group checks,
// and the report in its wire form.

#include "ops/junk.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"

namespace ordalis {

Answer cmd_junk_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));
  // Only emptiness is refused here; ids that name no group end the job
  // with its failed event.
  std::vector<std::string> groups = ctx.args.take_texts("groups");
  if (groups.empty()) return fail(std::string(kNoJunkGroupText));
  const JunkOptions options{ctx.args.u64("minAgeDays"), ctx.args.flag("skipHidden")};
  return start_folder_job(ctx, kJunkJob, {*root},
                          [root = root->path, groups = std::move(groups), options](
                              const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                            auto report = scan_junk(root, groups, options, progress, cancel);
                            if (!report) return fail(std::move(report.error()));
                            JobFields fields;
                            fields.set_text("report", record_text(*report));
                            return fields;
                          });
}

}  // namespace ordalis
