#pragma once
// The records of the two-pass batch operations (a preview answers a plan,
// the page sends the acceptable items back, an apply step carries them
// out), and the one apply step that every tool changing the file system
// from a plan goes through: batch rename and the filename check's fixes
// (a rename), organize (the folders made, then a rename) and transfer (a
// copy, or a move that copies only across file systems). Paths are the
// texts the page sent; they become OS paths (platform::page_path) only
// where the step touches the file system.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "platform/folder.h"

namespace ordalis {

// One planned rename.
struct PlanItem {
  std::string from;
  std::string to;  // the folder of `from` joined with new_name
  std::string new_name;
  bool ok = false;
  std::string reason;  // empty when ok
};

// One planned copy or move, and the one result record of the apply step,
// whatever its action.
struct TransferPlanItem {
  std::string from;
  std::string to;
  bool ok = false;
  std::string reason;
};

// One planned organize move.
struct MovePlanItem {
  std::string from;
  std::string to;
  std::string folder;  // the category or month folder's name
  bool ok = false;
  std::string reason;
};

struct ApplySummary {
  uint64_t done = 0;   // results with ok true
  uint64_t total = 0;  // all results
};

template <class Result>
ApplySummary summarize(std::span<const Result> results) {
  ApplySummary s{0, results.size()};
  for (const Result& r : results) s.done += r.ok ? 1 : 0;
  return s;
}

// What the apply step does once the source is found and the target free,
// with the texts of its own failures (the system's text in each "{}").
enum class ApplyAction {
  // One rename that never replaces an entry: "重命名失败: {}".
  kRename,
  // Organize: the folder holding the target made, with every missing
  // folder above it, up from the folder that `from` and `to` share
  // (platform::split_at_shared_folder). That shared folder is taken as
  // named, links followed; below it no link is followed on either side:
  // a link, even to a folder, is not a folder. Something that is not a
  // folder where the target's folders go: "创建分类目录失败: {}" (EEXIST's
  // text, as for a file in the way); a link among the source's folders:
  // "源文件不存在". Then one rename between the folders opened, which never
  // replaces an entry and never copies: "移动失败: {}", a target on
  // another file system included; the folders made for it are removed
  // again then, while they are empty.
  kMakeParentAndRename,
  // A copy into a new file, which gets its name only once it is whole and
  // on the disk: "复制失败: {}"; "目标已存在" when the name is taken by
  // then (see apply_copies).
  kCopy,
  // A rename that never replaces an entry; only where the target lies on
  // another file system, a copy that is on the disk, name and all, before
  // the source is removed, so a crash in between leaves two files, never
  // none. "移动失败: {}" when the rename or that copy fails, "目标已存在"
  // as for kCopy, "已复制到目标但删除源失败: {}" when the removal does
  // (both files stay).
  kMove,
};

// What the organize moves of one apply share: the folder that a move's
// two paths share (the chosen folder), looked up and opened once while
// it stays the same instead of once per item. Below it each item still
// opens its folders afresh, one name at a time, so a link planted during
// the apply is refused as well; and each move stays within the one folder
// opened, even if its name is given to another meanwhile.
struct SharedFolderCache {
  std::string path;
  std::optional<platform::OpenFolder> open;
};

// Carries out one item from `from` to `to`, checking just before, in this
// order: "源文件不存在" when `from` cannot be looked up (links followed);
// the target's OS path through platform::page_new_path, so that a name
// that is not UTF-8 keeps its bytes (its refusal is the reason); then
// "目标已存在" when the file system finds any entry at `to`, a dangling
// link included (a `to` equal to `from` finds the file itself); then the
// action. An entry made at `to` meanwhile is never replaced: the action
// fails instead. The result copies `from` and `to` whatever the outcome.
// `shared`, for kMakeParentAndRename, keeps the shared folder from one
// item to the next; without it each item opens its own.
TransferPlanItem apply_step(const std::string& from, const std::string& to, ApplyAction action,
                            SharedFolderCache* shared = nullptr);

// The items with ok true, one after another in the given order, each
// through `apply_one`, one result each; an item with ok false has no
// result, and a failure does not stop the others.
template <class Item, class ApplyOne>
std::vector<TransferPlanItem> apply_ok_items(std::span<const Item> items, ApplyOne&& apply_one) {
  size_t ok = 0;
  for (const Item& item : items) ok += item.ok ? 1 : 0;
  std::vector<TransferPlanItem> results;
  results.reserve(ok);
  for (const Item& item : items) {
    if (item.ok) results.push_back(apply_one(item));
  }
  return results;
}

// How many new files apply_copies holds unnamed at most, and how many of
// their bytes: what waits for one flush to the disk. Fewer files where
// the process may hold few open (each holds
// platform::kStagedCopyDescriptors).
struct CopyBatchLimits {
  size_t files = 256;
  uint64_t bytes = uint64_t{256} << 20;
};

// The copy or move items (`action` kCopy or kMove) with ok true, each as
// apply_step would carry it out, one after another in the given order,
// one result each in that order; `counted` runs once for each item
// carried out, in order, once its result is final (a move's source
// removed). What no result shows: a new file is not flushed to the disk
// on its own. It waits, whole and unnamed, with the next ones, up to
// `limits`, and they are flushed together, then named in order; a move
// removes its source only once its copy's name is on the disk. An item
// whose outcome could depend on files still waiting (a rename that could
// succeed, a failure, a source that a waiting move is to remove) has them
// named first, so every result is what one item after another would
// give, with one difference: a name taken by the time a copy is named is
// "目标已存在", as when it was taken before. `cancel` is looked at before
// each item and before each name: once it is set, the waiting copies are
// discarded and every item not yet named is "已取消", untouched and not
// counted.
std::vector<TransferPlanItem> apply_copies(std::span<const TransferPlanItem> items, ApplyAction action,
                                           const CancelFlag& cancel, const std::function<void()>& counted,
                                           CopyBatchLimits limits = {});

// One item's rename (called only for items with ok true): the step with
// kRename. Only `from` and `to` are read.
TransferPlanItem apply_rename_item(const PlanItem& item);

// The rename plan's items with ok true, as apply_ok_items takes them.
std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items);

}  // namespace ordalis
