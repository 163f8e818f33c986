#include "ops/kit/plan.h"

#include <fmt/format.h>

#include "platform/copy.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

// The action on OS paths whose source was found and whose target was
// free a moment ago: "" when done, else the failure's text.
std::string act(const std::string& from, const std::string& to, ApplyAction action) {
  switch (action) {
    case ApplyAction::kRename:
      if (auto renamed = pf::rename_no_replace(from, to); !renamed) {
        return fmt::format("重命名失败: {}", renamed.error());
      }
      return "";
    case ApplyAction::kMakeParentAndRename:
      if (auto parent = pf::parent_path(to)) {
        if (auto made = pf::make_dirs(std::string(*parent)); !made) {
          return fmt::format("创建分类目录失败: {}", made.error());
        }
      }
      if (auto moved = pf::rename_no_replace(from, to); !moved) return fmt::format("移动失败: {}", moved.error());
      return "";
    case ApplyAction::kCopy:
      if (auto copied = pf::copy_new_file(from, to); !copied) return fmt::format("复制失败: {}", copied.error());
      return "";
    case ApplyAction::kMove: {
      auto renamed = pf::rename_for_move(from, to);
      if (!renamed) return fmt::format("移动失败: {}", renamed.error());
      if (*renamed == pf::MoveRename::kRenamed) return "";
      if (auto copied = pf::copy_new_file(from, to, {.sync = true}); !copied) {
        return fmt::format("移动失败: {}", copied.error());
      }
      if (auto removed = pf::remove_file(from); !removed) {
        return fmt::format("已复制到目标但删除源失败: {}", removed.error());
      }
      return "";
    }
  }
  return "";
}

}  // namespace

TransferPlanItem apply_step(const std::string& from_text, const std::string& to_text, ApplyAction action) {
  TransferPlanItem out{from_text, to_text, false, ""};
  // Most page texts are the paths themselves: no copies for those.
  std::string from_buffer;
  const std::string& from = pf::page_text_is_path(from_text) ? from_text : (from_buffer = pf::page_path(from_text));
  if (!pf::path_exists(from)) {
    out.reason = "源文件不存在";
    return out;
  }
  Result<std::string> to_buffer;
  if (!pf::page_text_is_path(to_text) && !(to_buffer = pf::page_new_path(to_text, from))) {
    out.reason = std::move(to_buffer.error());
    return out;
  }
  const std::string& to = pf::page_text_is_path(to_text) ? to_text : *to_buffer;
  if (pf::entry_exists(to)) {
    out.reason = "目标已存在";
    return out;
  }
  out.reason = act(from, to, action);
  out.ok = out.reason.empty();
  return out;
}

TransferPlanItem apply_rename_item(const PlanItem& item) { return apply_step(item.from, item.to, ApplyAction::kRename); }

std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items) {
  return apply_ok_items(items, apply_rename_item);
}

}  // namespace ordalis
