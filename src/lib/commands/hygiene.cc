// The filename check: its start command and job with the findings in their
// wire form, and hygiene_fix, which reads the findings back and has the
// rename step carry out the fixable ones.

#include "ops/hygiene.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/jobs.h"
#include "lib/records.h"

namespace ordalis {

namespace {

Result<HygieneIssue> read_hygiene_issue(const json& value) {
  auto f = read_record(value, kHygieneIssueRule);
  if (!f) return fail(std::move(f.error()));
  auto& v = *f;
  return HygieneIssue{std::move(std::get<std::string>(v[0])), std::move(std::get<std::string>(v[1])),
                      std::move(std::get<std::vector<std::string>>(v[2])), std::move(std::get<std::string>(v[3])),
                      std::get<bool>(v[4])};
}

}  // namespace

Answer cmd_hygiene_start(CommandContext& ctx) {
  auto root = chosen_folder(ctx.args.text("dir"));
  if (!root) return fail(std::move(root.error()));
  const bool skip_hidden = ctx.args.flag("skipHidden");
  return start_folder_job(
      ctx, kHygieneJob, {*root},
      [root = *root, skip_hidden](const CancelFlag& cancel, const ProgressCallback& progress) -> Result<JobFields> {
        auto issues = scan_hygiene(root.path, root.text, skip_hidden, cancel, progress);
        if (!issues) return fail(std::move(issues.error()));
        JobFields fields;
        fields.set_text("issues", records_text(std::span<const HygieneIssue>(*issues), fields.room_for("issues")));
        return fields;
      });
}

// The body of the awaited hygiene_fix: every record is read before any file
// is touched, so one that cannot be read answers its refusal alone.
Answer cmd_hygiene_fix(CommandContext& ctx) {
  auto issues = read_records(ctx.args.take_json("issues"), read_hygiene_issue);
  if (!issues) return fail(std::move(issues.error()));
  const std::vector<TransferPlanItem> results = apply_hygiene_fixes(*issues);
  return WrittenJson{apply_answer_text(std::span<const TransferPlanItem>(results))};
}

}  // namespace ordalis
