// The folder comparison's start command and job: both folder checks, and
// the report in its wire form.

#include <string_view>

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/dirdiff.h"

namespace ordalis {

namespace {

constexpr std::string_view kLeftNotAFolder = "左侧不是目录: {}";
constexpr std::string_view kRightNotAFolder = "右侧不是目录: {}";

// Both sides' checks in their order: the left one speaks first when both
// fail.
Result<void> check_sides(const ChosenFolder& left, const ChosenFolder& right) {
  if (auto ok = check_folder(left, kLeftNotAFolder); !ok) return ok;
  return check_folder(right, kRightNotAFolder);
}

void write_entries(JsonWriter& w, std::vector<FileEntry>& entries) {
  w.begin_array();
  for (const FileEntry& e : entries) {
    w.begin_object()
        .field("isDir", e.is_dir)
        .field("name", e.name)
        .field("path", e.path)
        .field("size", e.size)
        .end_object();
  }
  w.end_array();
  std::vector<FileEntry>().swap(entries);
}

// The report written straight to text, each list let go once written.
std::string diff_report_text(DiffReport&& report) {
  size_t size = 256 + report.left.size() + report.right.size();
  for (const auto* list : {&report.only_left, &report.only_right, &report.changed}) {
    for (const FileEntry& e : *list) size += e.path.size() + e.name.size() + 56;
  }
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  w.begin_object().key("changed");
  write_entries(w, report.changed);
  w.field("comparedFiles", report.compared_files)
      .field("identicalFiles", report.identical_files)
      .field("left", report.left)
      .key("onlyLeft");
  write_entries(w, report.only_left);
  w.key("onlyRight");
  write_entries(w, report.only_right);
  w.field("right", report.right).end_object();
  return out;
}

}  // namespace

Answer cmd_diff_start(CommandContext& ctx) {
  auto left = chosen_folder(ctx.args.text("left"), kLeftNotAFolder);
  if (!left) return fail(std::move(left.error()));
  auto right = chosen_folder(ctx.args.text("right"), kRightNotAFolder);
  if (!right) return fail(std::move(right.error()));

  const bool compare_content = ctx.args.flag("compareContent");
  // The runner turns a cancel into "diff-done" with a null report and any
  // other error into "diff-failed".
  return start_job(ctx, kDiffJob,
                   [left = std::move(*left), right = std::move(*right), compare_content](
                       const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                     // A side that went away after the start fails the job with
                     // the start's own text.
                     if (auto ok = check_sides(left, right); !ok) return fail(std::move(ok.error()));
                     auto report = diff_dirs(left.path, right.path, compare_content, cancel, progress);
                     if (!report) return fail(std::move(report.error()));
                     JobFields fields;
                     fields.set_text("report", diff_report_text(std::move(*report)));
                     return fields;
                   });
}

}  // namespace ordalis
