// The disk-usage start command and job: the folder check, and the report
// in its wire form.

#include "ops/disk.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"

namespace ordalis {

Answer cmd_disk_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  // The runner turns a cancel into "disk-done" with a null report and any
  // other error into "disk-failed".
  return start_folder_job(ctx, kDiskJob, {*root},
                          [root = *root, skip_hidden = ctx.args.flag("skipHidden")](
                              const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                            auto report = scan_disk_usage(root.path, root.text, skip_hidden, progress, cancel);
                            if (!report) return fail(std::move(report.error()));
                            JobFields fields;
                            // A folder of a million entries has as many children,
                            // let go as they are written.
                            fields.set_text("report", record_text(std::move(*report)));
                            return fields;
                          });
}

}  // namespace ordalis
