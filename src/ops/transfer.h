#pragma once
// Transfer: copying or moving chosen files into one folder, in two passes.
// The plan says for each source where it would go (a free name, the first
// free numbered name, or why not); the run carries out the items the page
// sends back. Paths are the page's texts; they become OS paths
// (platform::page_path) only where the file system is touched. Nothing
// ever replaces an existing entry.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "base/ticker.h"
#include "ops/kit/plan.h"

namespace ordalis {

enum class TransferPolicy { kSkip, kRename };

inline constexpr std::string_view kTransferBadPolicy = "policy 仅支持 skip / rename";

// "skip" or "rename", exactly (letter case and spaces count).
std::optional<TransferPolicy> parse_transfer_policy(std::string_view text);

// The highest number the rename policy tries: "a (9999).txt".
inline constexpr int kTransferMaxCandidates = 9999;

// One item per source that has a name, in the given order: {from, target,
// ok, ""} for a free target; "已在目标位置" (to = from) for a source that
// is its own target, compared component by component; for a taken name
// "目标同名已跳过" (to = from) under skip, or under rename the first free
// "{stem} ({n}){ext}" for n = 1..9999 with "同名已自动改名" (the name itself
// when all are taken), where a candidate that no file system here takes
// ends the search with the system's text for a name too long (ok false,
// to = from), as the rename preview refuses such a name. Look-ups follow
// links. The items are not compared
// with each other: two sources of one name get the same target. Fails
// with "目标不是目录: {}" (the text as sent) when `target_dir` is not a
// folder.
Result<std::vector<TransferPlanItem>> plan_transfer(std::span<const std::string> sources, std::string_view target_dir,
                                                    TransferPolicy policy);

// Carries out one item (ok true) and counts it: "已取消" when the flag is
// set (nothing touched, not counted); else the apply step (ops/kit/plan.h)
// with ApplyAction::kMove or kCopy: "源文件不存在", the new name's bytes,
// "目标已存在", "复制失败: {}", "移动失败: {}" (a move copies only to
// another file system, and syncs that copy before its source goes), or
// "已复制到目标但删除源失败: {}" (both files stay). Every result copies
// from and to. A processed item ticks `done` (step 1), which reports it.
TransferPlanItem transfer_item(const TransferPlanItem& item, bool is_move, Ticker& done, const CancelFlag& cancel);

// The items with ok true, as transfer_item does each, one after another,
// in order, one result each; a failed item does not stop the others. The
// new files are flushed to the disk in batches (apply_copies), and each
// item is reported once its result is final: done and the total of items
// with ok true.
std::vector<TransferPlanItem> run_transfer(std::span<const TransferPlanItem> items, bool is_move,
                                           const ProgressCallback& progress, const CancelFlag& cancel);

// The same over the results themselves (apply_copies_in_place): each of
// `results` holds the from and to of an item with ok true, ok false and an
// empty reason, and gets that item's result in place; the total reported
// is their number. After a fault (an exception) the items not carried out
// are those still with ok false and an empty reason. `cancelled` is set
// once the cancel has stopped an item ("已取消"), a fault after it too.
void run_transfer_in_place(std::span<TransferPlanItem> results, bool is_move, const ProgressCallback& progress,
                           const CancelFlag& cancel, bool& cancelled);

}  // namespace ordalis
