// The verification's start command: the list must be a file; the job
// sends the rows with the number that matched.

#include <algorithm>

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/checksum.h"

namespace ordalis {

Answer cmd_verify_checksums_start(CommandContext& ctx) {
  const std::string& text = ctx.args.text("checksumsPath");
  ChosenFile list{text, platform::page_path(text)};
  // Links followed: a link to a list is that list.
  if (auto file = check_file(text, list.path); !file) return fail(std::move(file.error()));
  // The runner turns a cancel into "verify-done" with no rows and any
  // other error into "verify-failed".
  return start_job(
      ctx, kVerifyJob,
      [list = std::move(list)](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        auto rows = verify_checksum_list(list, progress, cancel);
        if (!rows) return fail(std::move(rows.error()));
        const uint64_t ok =
            static_cast<uint64_t>(std::count_if(rows->begin(), rows->end(), [](const VerifyRow& r) { return r.ok; }));
        JobFields fields(json{{"ok", ok}});
        fields.set_text("rows", records_text(std::span<const VerifyRow>(*rows), fields.room_for("rows")));
        return fields;
      });
}

}  // namespace ordalis
