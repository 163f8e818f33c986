#include "ops/plan.h"

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/page_path.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

TransferPlanItem apply_rename_item(const PlanItem& item) {
  TransferPlanItem out{item.from, item.to, false, ""};
  // Most page texts are the paths themselves: no copies for those.
  std::string from_buffer;
  const std::string& from = pf::page_text_is_path(item.from) ? item.from : (from_buffer = pf::page_path(item.from));
  if (!pf::path_exists(from)) {
    out.reason = "源文件不存在";
    return out;
  }
  Result<std::string> to_buffer;
  if (!pf::page_text_is_path(item.to) && !(to_buffer = pf::page_new_path(item.to, from))) {
    out.reason = std::move(to_buffer.error());
    return out;
  }
  const std::string& to = pf::page_text_is_path(item.to) ? item.to : *to_buffer;
  if (pf::entry_exists(to)) {
    out.reason = "目标已存在";
  } else if (auto renamed = pf::rename_no_replace(from, to); !renamed) {
    out.reason = fmt::format("重命名失败: {}", renamed.error());
  } else {
    out.ok = true;
  }
  return out;
}

std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items) {
  std::vector<TransferPlanItem> results;
  for (const PlanItem& item : items) {
    if (item.ok) results.push_back(apply_rename_item(item));
  }
  return results;
}

}  // namespace ordalis
