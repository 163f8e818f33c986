#pragma once
// The records of the two-pass batch operations (a preview answers a plan,
// the page sends the acceptable items back, an apply step carries them
// out), and the one rename step that applies a rename plan: batch rename
// and the filename check's fixes both use it. Paths are the texts the page
// sent; they become OS paths (platform::page_path) only where the step
// touches the file system.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ordalis {

// One planned rename.
struct PlanItem {
  std::string from;
  std::string to;  // the folder of `from` joined with new_name
  std::string new_name;
  bool ok = false;
  std::string reason;  // empty when ok
};

// One planned copy or move, and the result record of every apply step
// that renames or transfers.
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

// The result record of an organize move.
struct MoveResult {
  std::string from;
  std::string to;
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

// Renames one item (called only for items with ok true), checking the
// source and then the target just before: "源文件不存在" when `from` cannot
// be looked up (links followed), "目标已存在" when anything is at `to` (the
// file system's own look-up: a `to` equal to `from` finds the file
// itself), "重命名失败: {}" with the system's text when the rename call
// fails. The call never replaces an entry made at `to` meanwhile. The
// result copies `from` and `to` whatever the outcome.
TransferPlanItem apply_rename_item(const PlanItem& item);

// The items with ok true, one after another in the given order, one
// result each; an item's failure does not stop the others.
std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items);

}  // namespace ordalis
