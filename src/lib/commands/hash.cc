// The checksum job's start command: the algorithm and the file list
// checked, the rows in their wire form. This job has no failed event: a
// file that cannot be read is a row with its error.

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/checksum.h"

namespace ordalis {

namespace {

// A row's JSON text besides its path and name: the keys, the longest
// digest's hex, the longest size, the comma.
constexpr size_t kRowOverhead = 48 + 64 + 20 + 1;

}  // namespace

Answer cmd_hash_start(CommandContext& ctx) {
  const std::optional<HashAlgo> algo = parse_hash_algo(ctx.args.text("algo"));
  if (!algo) return fail("algo 仅支持 md5 / sha1 / sha256 / blake3");
  std::vector<std::string> paths = ctx.args.take_texts("paths");
  if (paths.empty()) return fail("未选择文件");
  // No path is looked at here: missing files and folders fail in their rows.
  return start_job(ctx, kHashJob,
                   [paths = std::move(paths), algo = *algo](const CancelFlag& cancel,
                                                            const ProgressCallback& progress) -> Result<JobFields> {
                     size_t text_bytes = 0;
                     for (const std::string& text : paths) text_bytes += text.size();
                     // Rows are written as they come, none held: into a buffer sized for
                     // every file's row (its path twice at most, the longest digest, the
                     // keys and the size) and for the payload around it, so it grows
                     // only for rows with escapes or errors.
                     const JobFields around(json{{"algo", hash_algo_label(algo)}, {"cancelled", false}});
                     std::string rows_text;
                     rows_text.reserve(2 + 2 * text_bytes + paths.size() * kRowOverhead + around.room_for("rows"));
                     JsonWriter w(rows_text);
                     w.begin_array();
                     hash_page_files(paths, algo, progress, cancel, [&](ChecksumRow&& row) { write_record(w, row); });
                     w.end_array();
                     // The flag as it is now: also set when it came during the last file.
                     JobFields fields(json{{"algo", hash_algo_label(algo)}, {"cancelled", cancel.is_set()}});
                     fields.set_text("rows", std::move(rows_text));
                     return fields;
                   });
}

}  // namespace ordalis
