#pragma once
// Organize: the loose files of one folder planned into sub-folders of it,
// by kind of file (the extension picks a category) or by the month of the
// last write, and the plan's moves carried out. Only the folder's direct
// regular files are concerned; sub-folders and links are never planned,
// entered or moved.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "ops/kit/plan.h"

namespace ordalis {

inline constexpr std::string_view kOtherFolder = "其他";
inline constexpr std::string_view kAlreadyThere = "已在目标位置";
inline constexpr std::string_view kTargetTaken = "目标已存在同名文件";
inline constexpr std::string_view kUnmatched = "未匹配分类，保持原位";

// One category of the built-in table: its folder and its extensions
// (lower case, without the dot), in table order.
struct CategoryRule {
  std::string folder;
  std::vector<std::string> extensions;
};

// The seven built-in categories in the order they are searched; the first
// that lists an extension wins ("ts" stands in 视频 and in 代码: 视频).
std::vector<CategoryRule> default_categories();

struct ClassifyOptions {
  // Extension (lower case, without the dot; "" for none) to folder name,
  // looked up before the built-in table.
  std::unordered_map<std::string, std::string> mapping;
  bool by_month = false;
  bool other = false;        // unmatched files go to 其他 instead of staying
  bool skip_hidden = false;  // names starting with "." are left out
};

// The extension as the plan reads it: after the name's last ".", unless
// that dot starts the name (".bashrc", "notes" and "a." have none), full
// Unicode lower case.
std::string classify_extension(std::string_view name);

// The month folder of a last-write time in seconds since 1970 UTC:
// "YYYY-MM" in UTC, the year at least four digits; times before 1970
// count as 1970-01.
std::string month_folder(int64_t seconds);

// The plan for the folder `dir` (an existing folder, checked by the
// caller; `dir_text` its page text, which every answered path starts
// with): one item per regular file directly in it, sorted by `from` byte
// by byte. A target is taken ("目标已存在同名文件") when anything is found
// there, links followed, or when something that is not a folder stands at
// its folder's name: a file, or a link, even one to a folder. The folder
// is listed once; a file costs at most two metadata queries (its own time
// by month, and the target) and one table lookup, and each folder name
// one more. Fails with "无法读取目录 {}: {}" when the folder cannot be
// listed.
Result<std::vector<MovePlanItem>> plan_classification(std::string_view dir_text, const std::string& dir,
                                                      const ClassifyOptions& options);

// Moves one item's file (called for items with ok true) through the apply
// step with ApplyAction::kMakeParentAndRename (ops/kit/plan.h): "源文件不存在",
// "目标已存在", "创建分类目录失败: {}" (a link or a file where the
// category folder goes) or "移动失败: {}" (a target on another file
// system included: organize never copies). No link below the folder that
// `from` and `to` share is followed. The file keeps its own name bytes.
// `folder` plays no part.
TransferPlanItem apply_move_item(const MovePlanItem& item);

// The items with ok true, in the given order, one result each; a failure
// does not stop the others, and items with ok false have no result. The
// chosen folder is opened once for them all (SharedFolderCache).
std::vector<TransferPlanItem> apply_move_plan(std::span<const MovePlanItem> items);

}  // namespace ordalis
