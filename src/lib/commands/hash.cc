// The checksum job's start command: the algorithm and the file list
// checked, the rows in their wire form. This job has no failed event: a
// file that cannot be read is a row with its error, and a fault of the
// job (memory run out midway) a row with the task-failure text for every
// file it did not get to.

#include <memory>

#include "base/json.h"
#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/checksum.h"

namespace ordalis {

namespace {

// The task-failure text a row set aside for a fault holds, as written:
// "任务失败: task 18446744073709551615 panicked with message
// \"std::bad_alloc\"" and some more. A longer one needs more memory.
constexpr size_t kFaultTextRoom = 96;

// One checksum job: its files and its rows as they are written.
struct HashRun {
  std::vector<std::string> paths;
  HashAlgo algo;
  JobFields fields;
  // "[" and every row made so far, in a buffer set aside before the job
  // for every file's row, digested or failed, and the payload around it:
  // it grows only for rows with escapes or long errors, and a fault can
  // always be reported in it.
  std::string rows_text;
  size_t rows = 0;   // rows written whole
  size_t whole = 0;  // rows_text's length after the last of them

  // The rows of the files not digested after a fault, `failure_text` in
  // each; the rows made before stay. Where the buffer no longer holds them
  // (rows with long errors took its room) and cannot grow, every file gets
  // the failure row: that much was set aside, so the fault is reported.
  void fail_the_rest(const std::string& failure_text) {
    std::string written;  // the text as a row holds it
    append_json_escaped(written, failure_text);
    rows_text.resize(whole);
    size_t need = 1 + fields.room_for("rows");
    for (size_t i = rows; i < paths.size(); ++i) need += checksum_row_room(paths[i], written.size());
    if (rows_text.capacity() - rows_text.size() < need) {
      try {
        rows_text.reserve(rows_text.size() + need);
      } catch (...) {
        rows_text.resize(1);
        rows = 0;
      }
    }
    JsonWriter w(rows_text);
    for (; rows < paths.size(); ++rows) {
      if (rows > 0) rows_text += ',';
      const std::string_view path = paths[rows];
      write_record(w, ChecksumRowText{failure_text, "", platform::last_component(path).value_or(""), path, 0});
    }
    rows_text += ']';
  }
};

}  // namespace

Answer cmd_hash_start(CommandContext& ctx) {
  const std::optional<HashAlgo> algo = parse_hash_algo(ctx.args.text("algo"));
  if (!algo) return fail("algo 仅支持 md5 / sha1 / sha256 / blake3");
  auto run = std::make_shared<HashRun>();
  run->paths = ctx.args.take_texts("paths");
  if (run->paths.empty()) return fail("未选择文件");
  run->algo = *algo;
  run->fields = JobFields(json{{"algo", hash_algo_label(*algo)}, {"cancelled", false}, {"rows", nullptr}});
  // Set aside here, before any job exists: where even this much memory is
  // not to be had, the start is refused with the task-failure text.
  size_t room = 1 + run->fields.room_for("rows");
  for (const std::string& path : run->paths) room += checksum_row_room(path, kFaultTextRoom);
  run->rows_text.reserve(room);
  // No path is looked at here: missing files and folders fail in their rows.
  return start_job(
      ctx, kHashJob,
      [run](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        HashRun& r = *run;
        JsonWriter w(r.rows_text);
        w.begin_array();
        r.whole = r.rows_text.size();
        hash_page_files(r.paths, r.algo, progress, cancel, [&](ChecksumRow&& row) {
          write_record(w, row);
          ++r.rows;
          r.whole = r.rows_text.size();
        });
        w.end_array();
        // The flag as it is now: also set when it came during the last file.
        r.fields.set_text("cancelled", cancel.is_set() ? "true" : "false");
        r.fields.set_text("rows", std::move(r.rows_text));
        return std::move(r.fields);
      },
      [run](const std::string& failure_text) {
        HashRun& r = *run;
        // A job dropped unrun has not begun its list.
        if (r.whole == 0 || r.rows_text.size() < r.whole) {
          r.rows_text.assign(1, '[');
          r.whole = 1;
          r.rows = 0;
        }
        r.fail_the_rest(failure_text);
        r.fields.set_text("rows", std::move(r.rows_text));
        return std::move(r.fields);
      });
}

}  // namespace ordalis
