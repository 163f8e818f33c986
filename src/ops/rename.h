#pragma once
// Batch rename: a rule set turns each chosen path into one planned rename
// with its verdict. Nothing is renamed here; the plan's ok items go to the
// rename step (ops/kit/plan.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/kit/plan.h"

namespace ordalis {

// What the user asks of every name. The rules work on the name's stem
// and act in this order: the text replacement (`regex` when set, else the
// literal `find`), the letter case, the sequence number, prefix and
// suffix, and last the extension swap.
struct RenameRules {
  std::string find;                   // literal text replaced in the stem (when regex is empty)
  std::string replace;                // what replaces each occurrence of find
  std::string regex;                  // pattern whose matches in the stem are replaced
  std::string regex_replace;          // what replaces each match: $1, ${1}, $name, ${name}, $$
  std::string prefix;                 // put in front of the stem
  std::string suffix;                 // put after the stem, before the extension
  std::optional<uint32_t> seq_start;  // when set, every item gets a number
  uint32_t seq_step = 0;              // 0 is taken as 1
  uint64_t seq_pad = 0;               // least number of digits; 0 is taken as 3
  bool seq_suffix = false;            // the number after the suffix, else before the prefix
  std::string letter_case;            // "lower" or "upper"; anything else leaves the case
  std::string ext_find;               // extension (no dot) to swap, ASCII case ignored
  std::string ext_to;                 // its replacement; empty drops the extension and its dot
};

inline constexpr std::string_view kEmptyRules = "规则为空：请至少填写一项重命名规则";

// The widest sequence number made: a wider one would only exhaust memory.
inline constexpr uint64_t kMaxSeqWidth = 65535;
inline constexpr std::string_view kSeqTooWide = "序号位数不能超过 65535";

// The reason of every item when the pattern does not compile.
std::string invalid_rename_regex_error(std::string_view engine_error);

// One item per path, in the given order (repeats kept), with the new name
// and the first verdict that applies:
//   "名字无变化"                   the new name is the old one
//   "新名含非法字符: {new name}"   it holds one of " * / : < > ? \ | or NUL
//   "目标已存在"                   the folder joined with it is found (links
//                                   followed; an empty name is the folder)
//   "批内撞名（与 {from} 的目标相同）"  an earlier ok item has the same target
//   "正则无效: {engine's text}"    on every item, when the pattern does not compile
// An ok item's `to` is the target; any other item's `to` is its `from`.
// Fails with kEmptyRules when no rule that changes a name is set (find,
// regex, prefix, suffix, case, extFind, seqStart; the others only shape
// those), and with kSeqTooWide when a number is to be made wider than
// kMaxSeqWidth. Paths are the page's texts, moved into the items; only
// the targets' look-ups touch the file system, and they run in parallel.
Result<std::vector<PlanItem>> plan_renames(std::vector<std::string> paths, const RenameRules& rules);

}  // namespace ordalis
