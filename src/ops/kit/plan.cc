#include "ops/kit/plan.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>

#include "platform/copy.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

// An organize move, from the chosen folder into a category folder in it
// or back (the page's undo). The folder the two paths share is opened as
// named, links followed, as the preview took it; below it no link is
// followed: a category folder that is a link (whoever may write in a
// shared folder can plant one, and archives unpack them) would take the
// file out of the chosen folder. The rename goes between the folders
// opened, so a link planted after they were opened leads nowhere either.
// "" when done, else the failure's text.
std::string move_below_shared_folder(const std::string& from, const std::string& to, SharedFolderCache& shared) {
  const std::optional<pf::SharedFolder> split = pf::split_at_shared_folder(from, to);
  // One path absolute and the other not: no folder is known to hold both.
  if (!split) return fmt::format("移动失败: {}", pf::system_error_text(EINVAL));
  if (!shared.open || shared.path != split->base) {
    shared.open.reset();
    auto opened = pf::OpenFolder::open(split->base, pf::Links::kFollow);
    if (!opened) return "源文件不存在";
    shared = {split->base, std::move(*opened)};
  }
  const pf::OpenFolder& base = *shared.open;
  // One end of a move is mostly the base itself, which serves as it is.
  std::optional<pf::OpenFolder> source_below, target_below;
  if (!split->from_folder.empty()) {
    auto opened = base.open_below(split->from_folder, pf::Missing::kFail);
    if (!opened) return "源文件不存在";
    source_below = std::move(*opened);
  }
  if (!split->to_folder.empty()) {
    auto opened = base.open_below(split->to_folder, pf::Missing::kMake, split->base);
    if (!opened) return fmt::format("创建分类目录失败: {}", opened.error());
    target_below = std::move(*opened);
  }
  const pf::OpenFolder& source = source_below ? *source_below : base;
  const pf::OpenFolder& target = target_below ? *target_below : base;
  if (auto moved = pf::rename_no_replace_at(source, split->from_name, target, split->to_name, from); !moved) {
    return fmt::format("移动失败: {}", moved.error());
  }
  return "";
}

// The action on OS paths whose source was found and whose target was
// free a moment ago: "" when done, else the failure's text.
std::string act(const std::string& from, const std::string& to, ApplyAction action, SharedFolderCache* shared) {
  switch (action) {
    case ApplyAction::kRename:
      if (auto renamed = pf::rename_no_replace(from, to); !renamed) {
        return fmt::format("重命名失败: {}", renamed.error());
      }
      return "";
    case ApplyAction::kMakeParentAndRename: {
      if (shared) return move_below_shared_folder(from, to, *shared);
      SharedFolderCache own;
      return move_below_shared_folder(from, to, own);
    }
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

TransferPlanItem apply_step(const std::string& from_text, const std::string& to_text, ApplyAction action,
                            SharedFolderCache* shared) {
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
  out.reason = act(from, to, action, shared);
  out.ok = out.reason.empty();
  return out;
}

TransferPlanItem apply_rename_item(const PlanItem& item) {
  return apply_step(item.from, item.to, ApplyAction::kRename);
}

std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items) {
  return apply_ok_items(items, apply_rename_item);
}

}  // namespace ordalis
