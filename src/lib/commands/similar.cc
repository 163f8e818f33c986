// The similar-image finder's start command and job: the folder check, the
// options, and the report in its wire form.

#include <algorithm>

#include "base/json_writer.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "ops/similar.h"

namespace ordalis {

namespace {

std::string similar_report_text(const SimilarReport& report) {
  size_t size = 128;
  for (const SimilarGroup& g : report.groups) {
    size += 16;
    for (const SimilarImage& i : g.images) size += i.path.size() + i.name.size() + 96;
  }
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  w.begin_object().field("failed", report.failed).key("groups").begin_array();
  for (const SimilarGroup& g : report.groups) {
    w.begin_object().key("images").begin_array();
    for (const SimilarImage& i : g.images) {
      w.begin_object()
          .field("distance", i.distance)
          .field("modified", i.modified)
          .field("name", i.name)
          .field("path", i.path)
          .field("size", i.size)
          .end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().field("scanned", report.scanned).field("truncated", report.truncated).end_object();
  return out;
}

}  // namespace

Answer cmd_similar_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));

  SimilarOptions options;
  options.threshold = std::min(ctx.args.u32("threshold"), kMaxSimilarThreshold);
  options.skip_hidden = ctx.args.flag("skipHidden");
  // The runner turns a cancel into "similar-done" with a null report and
  // any other error into "similar-failed".
  return start_job(ctx, kSimilarJob,
                   [root = std::move(*root), options](const CancelFlag& cancel,
                                                      const ProgressCallback& progress) -> Result<JobFields> {
                     // A folder gone since the start fails the job with the
                     // start's own text.
                     if (auto ok = check_folder(root); !ok) return fail(std::move(ok.error()));
                     auto report = find_similar_images(root.path, options, cancel, progress);
                     if (!report) return fail(std::move(report.error()));
                     JobFields fields;
                     fields.set_text("report", similar_report_text(*report));
                     return fields;
                   });
}

}  // namespace ordalis
