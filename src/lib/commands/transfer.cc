// Transfer's two commands: the plan (awaited) and the job that copies or
// moves the items the page sends back.

#include <cstdint>
#include <memory>
#include <span>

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

namespace {

// The longest reason a result set aside for holds, as written: the
// task-failure text, or "已复制到目标但删除源失败: " with the system's text.
constexpr size_t kReasonRoom = 112;

// One transfer job: the items it carries out, which become their results.
struct TransferRun {
  std::vector<TransferPlanItem> results;
  bool is_move = false;
  // Whether the cancel stopped an item, as the run says it did.
  bool cancelled = false;
  JobFields fields;
  // The results' text, in a buffer set aside before the job for every
  // result and the payload around it.
  std::string results_text;

  // The done event's fields, `failure_text` the reason of every item not
  // carried out (after a fault; otherwise there is none).
  JobFields finish(const std::string* failure_text) {
    std::string summary_text = record_text(summarize(std::span<const TransferPlanItem>(results)));
    // Begun afresh where a fault came while the results were written.
    write_transfer_results(results_text, results, failure_text ? std::string_view(*failure_text) : "",
                           fields.room_for("results"));
    fields.set_text("cancelled", cancelled ? "true" : "false");
    fields.set_text("results", std::move(results_text));
    fields.set_text("summary", std::move(summary_text));
    return std::move(fields);
  }
};

}  // namespace

Answer cmd_transfer_start(CommandContext& ctx) {
  // Every item is read before a job exists: one that cannot be read refuses
  // the whole call and nothing is touched.
  auto items = read_records(ctx.args.take_json("items"), read_transfer_item);
  if (!items) return fail(std::move(items.error()));
  auto run = std::make_shared<TransferRun>();
  run->is_move = ctx.args.flag("isMove");
  // The items with ok false have no result; the others become theirs.
  run->results = std::move(*items);
  std::erase_if(run->results, [](const TransferPlanItem& item) { return !item.ok; });
  for (TransferPlanItem& item : run->results) {
    item.ok = false;
    item.reason.clear();
  }
  // Set aside here, before any job exists: where even this much memory is
  // not to be had, the start is refused with the task-failure text.
  run->fields.set_text("cancelled", "false");
  run->fields.set_text("results", "null");
  run->fields.set_text("summary", record_text(ApplySummary{UINT64_MAX, UINT64_MAX}));
  size_t room = 2 + run->fields.room_for("results");
  for (const TransferPlanItem& item : run->results) room += transfer_result_room(item, kReasonRoom);
  run->results_text.reserve(room);
  // The job has no failed event: a cancel shows in the results ("已取消"),
  // and the done event says so itself; so does a fault (the task-failure
  // text for every item not carried out).
  return start_job(
      ctx, kTransferJob,
      [run](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        run_transfer_in_place(run->results, run->is_move, progress, cancel, run->cancelled);
        return run->finish(nullptr);
      },
      [run](const std::string& failure_text) { return run->finish(&failure_text); });
}

}  // namespace ordalis
