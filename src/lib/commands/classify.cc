// Organize: the plan of a folder's loose files by kind or month, and the
// moves of the items the page sends back.

#include <fmt/format.h>

#include "base/text.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/records.h"
#include "ops/classify.h"

namespace ordalis {

namespace {

constexpr std::string_view kBadMapping = "映射须形如 jpg=图片: {}";

// The user's "ext=folder" entries, a later key winning. The key is
// lower-cased but not trimmed; the folder is taken as written, but it
// must be one plain name (or empty, which keeps files in place): a folder
// with "/" or NUL, or "." or "..", would move files out of the chosen
// folder, so its entry is refused like one without "=".
Result<std::unordered_map<std::string, std::string>> read_mapping(std::span<const std::string> maps) {
  std::unordered_map<std::string, std::string> mapping;
  for (const std::string& entry : maps) {
    const size_t eq = entry.find('=');
    const std::string_view folder =
        eq == std::string::npos ? std::string_view{} : std::string_view(entry).substr(eq + 1);
    if (eq == std::string::npos || folder == "." || folder == ".." ||
        folder.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return fail(fmt::format(fmt::runtime(kBadMapping), entry));
    }
    mapping.insert_or_assign(to_lower_full(std::string_view(entry).substr(0, eq)), std::string(folder));
  }
  return mapping;
}

// The plan of `dir_text` as the answer's JSON text, or the first refusal.
Result<std::string> preview_classification(const std::string& dir_text, const std::string& mode,
                                           std::span<const std::string> maps, bool other, bool skip_hidden) {
  if (mode != "byExt" && mode != "by_ext" && mode != "byMonth" && mode != "by_month") {
    return fail("mode 仅支持 byExt / byMonth");
  }
  auto mapping = read_mapping(maps);
  if (!mapping) return fail(std::move(mapping.error()));
  const ClassifyOptions options{std::move(*mapping), mode == "byMonth" || mode == "by_month", other, skip_hidden};
  auto dir = chosen_folder(dir_text);
  if (!dir) return fail(std::move(dir.error()));
  auto plan = plan_classification(dir->text, dir->path, options);
  if (!plan) return fail(std::move(plan.error()));
  return records_text(std::span<const MovePlanItem>(*plan));
}

// Every element read as a MovePlanItem before anything is moved.
Result<std::string> apply_classification(const json& items) {
  auto read = read_records(items, read_move_item);
  if (!read) return fail(std::move(read.error()));
  const std::vector<TransferPlanItem> results = apply_move_plan(*read);
  return apply_answer_text(std::span<const TransferPlanItem>(results));
}

}  // namespace

Answer cmd_classify_preview(CommandContext& ctx) {
  const std::vector<std::string> maps = ctx.args.take_texts("maps");
  auto text = preview_classification(ctx.args.text("dir"), ctx.args.text("mode"), maps, ctx.args.flag("other"),
                                     ctx.args.flag("skipHidden"));
  if (!text) return fail(std::move(text.error()));
  return WrittenJson{std::move(*text)};
}

Answer cmd_classify_apply(CommandContext& ctx) {
  auto text = apply_classification(ctx.args.take_json("items"));
  if (!text) return fail(std::move(text.error()));
  return WrittenJson{std::move(*text)};
}

}  // namespace ordalis
