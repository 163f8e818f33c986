// The duplicate finder's start command and job: the folder check, the
// options, and the groups in their wire form.

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/dupfind.h"

namespace ordalis {

Answer cmd_dup_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  const DupOptions options{dup_min_size_bytes(ctx.args.f64("minSizeMb")), ctx.args.flag("skipHidden")};
  // The runner turns a cancel into "dup-done" with no groups and any other
  // error into "dup-failed".
  return start_folder_job(
      ctx, kDupJob, {*root},
      [root = root->path, options](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        auto groups = find_duplicates(root, options, cancel, progress);
        if (!groups) return fail(std::move(groups.error()));
        JobFields fields;
        // Taken apart as it is written: a big result is never
        // held as records and as text at once.
        fields.set_text("groups", records_text(std::move(*groups), fields.room_for("groups")));
        return fields;
      });
}

}  // namespace ordalis
