// Transfer's two commands: the plan (awaited) and the job that copies or
// moves the items the page sends back.

#include <span>

#include "base/json_writer.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"
#include "ops/transfer.h"

namespace ordalis {

Answer cmd_transfer_plan(CommandContext& ctx) {
  // The policy is looked at before anything else.
  const std::optional<TransferPolicy> policy = parse_transfer_policy(ctx.args.text("policy"));
  if (!policy) return fail(std::string(kTransferBadPolicy));
  const std::vector<std::string> paths = ctx.args.take_texts("paths");
  auto items = plan_transfer(paths, ctx.args.text("targetDir"), *policy);
  if (!items) return fail(std::move(items.error()));
  return WrittenJson{records_text(std::span<const TransferPlanItem>(*items))};
}

Answer cmd_transfer_start(CommandContext& ctx) {
  // Every item is read before a job exists: one that cannot be read refuses
  // the whole call and nothing is touched.
  auto items = read_records(ctx.args.take_json("items"), read_transfer_item);
  if (!items) return fail(std::move(items.error()));
  const bool is_move = ctx.args.flag("isMove");
  // The job has no failed event: a cancel shows in the results ("已取消"),
  // and the done event says so itself.
  return start_job(ctx, kTransferJob,
                   [items = std::move(*items), is_move](const CancelFlag& cancel,
                                                        const ProgressCallback& progress) -> Result<JobFields> {
                     const std::vector<TransferPlanItem> results = run_transfer(items, is_move, progress, cancel);
                     bool cancelled = false;
                     for (const TransferPlanItem& r : results) cancelled = cancelled || r.reason == kCancelledText;
                     std::string results_text, summary_text;
                     JsonWriter results_writer(results_text);
                     write_records(results_writer, std::span<const TransferPlanItem>(results));
                     JsonWriter summary_writer(summary_text);
                     write_record(summary_writer, summarize(std::span<const TransferPlanItem>(results)));
                     JobFields fields;
                     fields.set_text("cancelled", cancelled ? "true" : "false");
                     fields.set_text("results", std::move(results_text));
                     fields.set_text("summary", std::move(summary_text));
                     return fields;
                   });
}

}  // namespace ordalis
