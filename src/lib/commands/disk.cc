// The disk-usage start command and job: the folder check, and the report
// in its wire form.

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/disk.h"

namespace ordalis {

namespace {

// The report written straight to text: a folder of a million entries has
// as many children, never held as a JSON tree as well.
std::string disk_report_text(DiskReport&& report) {
  size_t size = 256 + report.root.size();
  for (const DiskChild& c : report.children) size += c.path.size() + c.name.size() + 96;
  for (const LargestFile& f : report.largest) size += f.path.size() + f.name.size() + 48;
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  w.begin_object().key("children").begin_array();
  for (const DiskChild& c : report.children) {
    w.begin_object()
        .field("files", c.files)
        .field("isDir", c.is_dir)
        .field("name", c.name)
        .field("path", c.path)
        .field("size", c.size)
        .end_object();
  }
  std::vector<DiskChild>().swap(report.children);
  w.end_array().key("largest").begin_array();
  for (const LargestFile& f : report.largest) {
    w.begin_object().field("name", f.name).field("path", f.path).field("size", f.size).end_object();
  }
  w.end_array()
      .field("root", report.root)
      .field("totalFiles", report.total_files)
      .field("totalSize", report.total_size)
      .end_object();
  return out;
}

}  // namespace

Answer cmd_disk_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  // The runner turns a cancel into "disk-done" with a null report and any
  // other error into "disk-failed".
  return start_job(ctx, kDiskJob,
                   [root = std::move(*root), skip_hidden = ctx.args.flag("skipHidden")](
                       const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                     // A folder gone since the start fails the job with the
                     // start's own text.
                     if (auto ok = check_folder(root); !ok) return fail(std::move(ok.error()));
                     auto report = scan_disk_usage(root.path, root.text, skip_hidden, progress, cancel);
                     if (!report) return fail(std::move(report.error()));
                     JobFields fields;
                     fields.set_text("report", disk_report_text(std::move(*report)));
                     return fields;
                   });
}

}  // namespace ordalis
