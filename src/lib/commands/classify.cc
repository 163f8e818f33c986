// Organize: the plan of a folder's loose files by kind or month, and the
// moves of the items the page sends back.

#include <fmt/format.h>

#include "base/text.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"
#include "lib/records.h"
#include "ops/classify.h"

namespace ordalis {

namespace pf = platform;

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
    const std::string_view folder = eq == std::string::npos ? std::string_view{} : std::string_view(entry).substr(eq + 1);
    if (eq == std::string::npos || folder == "." || folder == ".." ||
        folder.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return fail(fmt::format(fmt::runtime(kBadMapping), entry));
    }
    mapping.insert_or_assign(to_lower_full(std::string_view(entry).substr(0, eq)), std::string(folder));
  }
  return mapping;
}

size_t item_bytes(const MovePlanItem& item) { return item.from.size() + item.to.size() + item.folder.size() + 96; }

}  // namespace

Answer cmd_classify_preview(CommandContext& ctx) {
  const std::string& mode = ctx.args.text("mode");
  if (mode != "byExt" && mode != "by_ext" && mode != "byMonth" && mode != "by_month") {
    return fail("mode 仅支持 byExt / byMonth");
  }
  const std::vector<std::string> maps = ctx.args.take_texts("maps");
  auto mapping = read_mapping(maps);
  if (!mapping) return fail(std::move(mapping.error()));
  const ClassifyOptions options{std::move(*mapping), mode == "byMonth" || mode == "by_month", ctx.args.flag("other"),
                                ctx.args.flag("skipHidden")};
  const std::string& text = ctx.args.text("dir");
  const std::string dir = pf::page_path(text);
  if (auto ok = check_folder(text, dir); !ok) return fail(std::move(ok.error()));
  auto plan = plan_classification(text, dir, options);
  if (!plan) return fail(std::move(plan.error()));
  return WrittenJson{records_text(std::span<const MovePlanItem>(*plan), item_bytes)};
}

Answer cmd_classify_apply(CommandContext& ctx) {
  auto items = read_records(ctx.args.take_json("items"), read_move_item);
  if (!items) return fail(std::move(items.error()));
  const std::vector<MoveResult> results = apply_move_plan(*items);
  return WrittenJson{apply_answer_text(std::span<const MoveResult>(results))};
}

}  // namespace ordalis
