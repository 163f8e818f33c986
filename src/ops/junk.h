#pragma once
// The junk clean-up: leftover files below a folder, found by their names
// through built-in rule groups, the volatile kinds only once they are old
// enough, with protected system folders never entered. The scan changes
// nothing on disk; the page moves what the user ticks to the trash.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

// How many files go between two progress reports.
inline constexpr uint64_t kJunkProgressStep = 512;

inline constexpr std::string_view kNoJunkGroupText = "未启用任何规则组";

// One built-in rule group. `names` are exact names, `patterns` and
// `age_patterns` one-star patterns (match_name_pattern); only the matchers
// made from `age_patterns` (and the core dump matcher) obey the age rule.
struct JunkRuleGroup {
  std::vector<std::string> names;
  std::vector<std::string> patterns;
  std::string id;
  std::string label;  // for people reading the code; never sent
  std::vector<std::string> age_patterns;
};

// The four groups, in their fixed order: macos, windows, temp, dump.
const std::vector<JunkRuleGroup>& builtin_junk_groups();

// The groups whose id equals one of `ids` byte for byte, in built-in order,
// each once; ids that name no group are ignored.
std::vector<JunkRuleGroup> enabled_groups(const std::vector<JunkRuleGroup>& groups,
                                          const std::vector<std::string>& ids);

// The three name tests. Names are compared byte for byte, letter case kept.
// `name` is the page text of a name; every rule is ASCII, so the OS's
// bytes give the same answer as their converted text.
bool match_exact_name(std::string_view text, std::string_view name);
// A leading "*" matches any start, else a trailing "*" any end; any other
// star is an ordinary character.
bool match_name_pattern(std::string_view text, std::string_view name);
// "core", or "core." followed by one or more ASCII digits.
bool match_core_dump(std::string_view name);

enum class JunkTest { kExactName, kNamePattern, kCoreDump };

inline constexpr std::string_view kCoreDumpText = "core.<pid>";

struct JunkMatcher {
  std::string text;  // the name or pattern as the group writes it; "core.<pid>"
  JunkTest test;
  std::string group;  // the group's id
  bool age_checked;

  bool accepts(std::string_view name) const;
};

// The ordered matcher list of the enabled groups: per group its names,
// its patterns, its age patterns, then (dump only) the core dump matcher.
std::vector<JunkMatcher> junk_matchers(const std::vector<JunkRuleGroup>& groups);

// The first matcher that accepts `name`, or null: it alone decides the
// file's fate.
const JunkMatcher* first_junk_match(const std::vector<JunkMatcher>& matchers, std::string_view name);

// The age rule: whether a file last modified at `mtime` (seconds since
// 1970, 0 for earlier) is too recent at `now` for a minimum age of
// `min_age_days`. 0 days turns the rule off. The arithmetic saturates: an
// age too large to count in seconds, or a time that would pass the end of
// the range, means too recent, never old enough.
bool junk_too_recent(int64_t mtime, uint64_t min_age_days, uint64_t now);

// The built-in protected folder fragments, as written for both systems.
std::span<const std::string_view> protected_prefixes();

// Each fragment lower-cased, "\" turned into "/", trailing "/" removed.
std::vector<std::string> normalize_protected_prefixes(std::span<const std::string_view> fragments);

// A folder path as the protection compares it: page text, "\" turned into
// "/", lower-cased, a leading drive letter and colon dropped.
std::string normalize_for_protection(std::string_view path);

// The protected folders of a scan, normalised once: the built-in fragments
// and this system's own folders that no clean-up may touch.
std::vector<std::string> default_protected_prefixes();

// The prefix that protects the folder at `path`, or nullopt. A prefix
// protects a path whose normalised text equals it or continues it with
// "/"; the path is tested as written and as its lexically normal form, so
// "//usr" and "/home/../usr" are "/usr" too.
std::optional<std::string_view> protecting_prefix(std::string_view path, const std::vector<std::string>& prefixes);

struct JunkOptions {
  uint64_t min_age_days = 0;
  bool skip_hidden = false;
};

// One junk file. Text fields are page text.
struct JunkItem {
  std::string path;
  std::string name;
  uint64_t size = 0;
  std::string group;
  std::string pattern;
};

struct JunkReport {
  std::vector<JunkItem> items;  // by size descending, then by path (byte order)
  uint64_t count = 0;
  uint64_t total_bytes = 0;
  uint64_t skipped_owned = 0;  // no ownership rule applies here: always 0
  uint64_t skipped_age = 0;
  uint64_t skipped_protected = 0;  // protected folders not entered, each once
  uint64_t scanned = 0;            // files seen (not folders, not links)
};

// Scans below `root` (a folder; a root that is itself a link is not
// entered, and a root that is no folder, or is gone, has nothing below it)
// with the enabled groups among `group_ids`. Fails with kNoJunkGroupText
// when no id names a group, or cancelled (fail_cancelled); unreadable folders and
// files are left out. Progress goes
// out every kJunkProgressStep files, from the calling thread. The walk's
// workers are joined before it returns.
Result<JunkReport> scan_junk(const std::string& root, const std::vector<std::string>& group_ids,
                             const JunkOptions& options, const ProgressCallback& progress, const CancelFlag& cancel);
// The same with the protected folders given (normalised): lets tests
// protect folders of their own.
Result<JunkReport> scan_junk(const std::string& root, const std::vector<std::string>& group_ids,
                             const JunkOptions& options, const std::vector<std::string>& protected_prefixes,
                             const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace ordalis
