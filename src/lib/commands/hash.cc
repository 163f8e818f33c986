// The checksum job's start command: the algorithm and the file list
// checked, the rows in their wire form. This job has no failed event: a
// file that cannot be read is a row with its error.

#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/checksum.h"

namespace ordalis {

Answer cmd_hash_start(CommandContext& ctx) {
  const std::optional<HashAlgo> algo = parse_hash_algo(ctx.args.text("algo"));
  if (!algo) return fail("algo 仅支持 md5 / sha1 / sha256 / blake3");
  std::vector<std::string> paths = ctx.args.take_texts("paths");
  if (paths.empty()) return fail("未选择文件");
  // No path is looked at here: missing files and folders fail in their rows.
  return start_job(ctx, kHashJob,
                   [paths = std::move(paths), algo = *algo](const CancelFlag& cancel,
                                                            const ProgressCallback& progress) -> Result<JobFields> {
                     std::vector<ChosenFile> files;
                     files.reserve(paths.size());
                     for (const std::string& text : paths) files.push_back({text, platform::page_path(text)});
                     const std::vector<ChecksumRow> rows = hash_files(files, algo, progress, cancel);
                     // The flag as it is now: also set when it came during the last file.
                     JobFields fields(json{{"algo", hash_algo_label(algo)}, {"cancelled", cancel.is_set()}});
                     fields.set_text("rows", records_text(std::span(rows), fields.room_for("rows")));
                     return fields;
                   });
}

}  // namespace ordalis
