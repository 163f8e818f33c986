// The junk clean-up's start command and job: the folder and group checks,
// and the report in its wire form.

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/junk.h"

namespace ordalis {

namespace {

// The report written straight to text: a scan of a whole disk can list
// many thousands of files.
std::string junk_report_text(const JunkReport& r) {
  size_t size = 256;
  for (const JunkItem& i : r.items) size += i.path.size() + i.name.size() + i.pattern.size() + 80;
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  w.begin_object().field("count", r.count).key("items").begin_array();
  for (const JunkItem& i : r.items) {
    w.begin_object()
        .field("group", i.group)
        .field("name", i.name)
        .field("path", i.path)
        .field("pattern", i.pattern)
        .field("size", i.size)
        .end_object();
  }
  w.end_array()
      .field("scanned", r.scanned)
      .field("skippedAge", r.skipped_age)
      .field("skippedOwned", r.skipped_owned)
      .field("skippedProtected", r.skipped_protected)
      .field("totalBytes", r.total_bytes)
      .end_object();
  return out;
}

}  // namespace

Answer cmd_junk_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));
  // Only emptiness is refused here; ids that name no group end the job
  // with its failed event.
  std::vector<std::string> groups = ctx.args.take_texts("groups");
  if (groups.empty()) return fail(std::string(kNoJunkGroupText));
  const JunkOptions options{ctx.args.u64("minAgeDays"), ctx.args.flag("skipHidden")};
  return start_job(ctx, kJunkJob,
                   [root = std::move(*root), groups = std::move(groups), options](
                       const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
                     // A folder gone since the start fails the job with the
                     // start's own text.
                     if (auto ok = check_folder(root); !ok) return fail(std::move(ok.error()));
                     auto report = scan_junk(root.path, groups, options, progress, cancel);
                     if (!report) return fail(std::move(report.error()));
                     JobFields fields;
                     fields.set_text("report", junk_report_text(*report));
                     return fields;
                   });
}

}  // namespace ordalis
