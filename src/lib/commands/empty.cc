// The empty-folder finder's start command and job: the folder check, and
// the folders found in their wire form.

#include "ops/empty.h"
#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"

namespace ordalis {

Answer cmd_empty_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));
  const bool skip_hidden = ctx.args.flag("skipHidden");
  // The runner turns a cancel into "empty-done" with no folders and any
  // other error into "empty-failed".
  return start_folder_job(
      ctx, kEmptyJob, {*root},
      [root = *root, skip_hidden](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        auto dirs = scan_empty_folders(root.path, root.text, skip_hidden, cancel, progress);
        if (!dirs) return fail(std::move(dirs.error()));
        std::string list;
        JsonWriter w(list);
        w.begin_array();
        for (const std::string& dir : *dirs) w.string(dir);
        w.end_array();
        JobFields fields;
        fields.set_text("count", std::to_string(dirs->size()));
        fields.set_text("dirs", std::move(list));
        return fields;
      });
}

}  // namespace ordalis
