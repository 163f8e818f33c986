#pragma once
// The filename check: plain files below a folder whose names Windows
// refuses or mangles, or whose full paths are too long there, each with a
// repaired name where a rename can repair it; and the fixes, carried out
// by the one rename step (ops/kit/plan.h). The scan changes nothing on disk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "ops/kit/plan.h"

namespace ordalis {

// One progress report per this many examined files.
inline constexpr uint64_t kHygieneProgressStep = 512;
// Full paths of this many characters (Unicode scalar values) or more are
// reported.
inline constexpr size_t kHygienePathLimit = 241;

// One finding about one file. Texts are page text.
struct HygieneIssue {
  std::string path;                 // the folder as the page sent it, joined with the path below it
  std::string name;                 // the last component of `path`
  std::vector<std::string> issues;  // in the order of the checks; never empty
  // A name finding: the repaired name when fixable, else `name`. A path
  // finding: `path`.
  std::string suggested;
  bool fixable = false;
};

// What the name checks found in one name.
struct NameFindings {
  std::vector<std::string> issues;
  std::string suggested;  // the repaired name when fixable, else the name
  bool fixable = false;
};

// The seven name checks on one file name (valid UTF-8), in their order:
// white space at either end, two spaces in a row, the nine characters
// Windows forbids, a trailing dot, a reserved device name, white space
// before the extension, full-width characters. The first four look at the
// name as found, the last three at the name as repaired so far. Nothing
// when no check reports. A finding that names a reserved device name or
// full-width characters is not fixable: no rename of ours repairs those.
std::optional<NameFindings> check_file_name(std::string_view name);

// The text with each of \ / : * ? " < > | replaced by "-".
std::string replace_illegal_chars(std::string_view text);

// The characters of the text (valid UTF-8) whose East Asian Width is
// Fullwidth, in order. Wide characters (Chinese, Japanese, Korean) are
// not among them.
std::u32string full_width_chars(std::string_view text);

// The findings below `root` (a folder, or a link to one): regular files
// only, links never followed, hidden entries below the root left out with
// `skip_hidden`. `root_text` is the root as the page sent it; the
// findings' paths start with it. A file may have a name finding and a
// path finding, in that order. Sorted stably: fixable findings first,
// then by path in byte order; none when the root is no folder (or is
// gone) by the time the scan runs. Fails only cancelled (fail_cancelled), when
// `cancel` is found set before an entry. Progress
// every kHygieneProgressStep files, naming the file just examined.
Result<std::vector<HygieneIssue>> scan_hygiene(const std::string& root, std::string_view root_text, bool skip_hidden,
                                               const CancelFlag& cancel, const ProgressCallback& progress);

// The rename of one fixable finding: from its path to the folder of its
// path joined with `suggested` (`suggested` alone when the path has no
// folder). A `suggested` that is not one plain name (it holds "/" or NUL,
// or is "." or "..") would move the file out of its folder: such an item
// is not ok, its reason says why, and it is never renamed. An empty one
// stays ok: it names the folder itself, which the rename step finds taken.
PlanItem build_hygiene_plan(const HygieneIssue& issue);

// One plan item per finding whose `fixable` is true, in the order given.
std::vector<PlanItem> plan_hygiene_fixes(std::span<const HygieneIssue> issues);

// The fixes carried out: one result per fixable finding, in order; an
// item that is ok goes through apply_rename_item, the others are answered
// with their reason and nothing is renamed for them.
std::vector<TransferPlanItem> apply_hygiene_fixes(std::span<const HygieneIssue> issues);

}  // namespace ordalis
