// Batch rename: the preview of a rule set over chosen files, and the apply
// step that carries out a plan (and, sent back swapped, undoes one).

#include <fmt/format.h>

#include "lib/handlers.h"
#include "lib/records.h"
#include "ops/kit/plan.h"
#include "ops/rename.h"

namespace ordalis {

namespace {

Answer preview_renames(std::vector<std::string> paths, const json& rules_value) {
  auto rules = read_rename_rules(rules_value);
  if (!rules) return fail(fmt::format("规则解析失败: {}", rules.error()));
  auto plan = plan_renames(std::move(paths), *rules);
  if (!plan) return fail(std::move(plan.error()));
  return WrittenJson{records_text(std::span<const PlanItem>(*plan))};
}

Answer apply_renames(const json& items) {
  auto plan = read_records<PlanItem>(items, read_plan_item);
  if (!plan) return fail(std::move(plan.error()));
  const std::vector<TransferPlanItem> results = apply_rename_plan(*plan);
  return WrittenJson{apply_answer_text<TransferPlanItem>(results)};
}

}  // namespace

Answer cmd_rename_preview(CommandContext& ctx) {
  return preview_renames(ctx.args.take_texts("paths"), ctx.args.take_json("rules"));
}

Answer cmd_rename_apply(CommandContext& ctx) { return apply_renames(ctx.args.take_json("items")); }

}  // namespace ordalis
