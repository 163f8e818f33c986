// The rules of the junk clean-up: its groups, the name tests, the age rule
// and the protected folders.

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "ops/junk.h"
#include "platform/fs.h"
#include "platform/system_folders.h"

namespace ordalis {

const std::vector<JunkRuleGroup>& builtin_junk_groups() {
  static const std::vector<JunkRuleGroup> groups = {
      {{".DS_Store"}, {"._*"}, "macos", "macOS 残留", {}},
      {{"Thumbs.db", "desktop.ini"}, {}, "windows", "Windows 残留", {"~$*"}},
      {{}, {}, "temp", "临时文件", {"*.tmp", "*.temp", "*.swp", "*.swo", "*~", "*.crdownload", "*.part"}},
      {{}, {"*.dmp"}, "dump", "崩溃转储", {"__core_dump__"}},
  };
  return groups;
}

std::vector<JunkRuleGroup> enabled_groups(const std::vector<JunkRuleGroup>& groups,
                                          const std::vector<std::string>& ids) {
  std::vector<JunkRuleGroup> out;
  for (const JunkRuleGroup& g : groups) {
    if (std::find(ids.begin(), ids.end(), g.id) != ids.end()) out.push_back(g);
  }
  return out;
}

bool match_exact_name(std::string_view text, std::string_view name) { return name == text; }

bool match_name_pattern(std::string_view text, std::string_view name) {
  if (text.starts_with('*')) return name.ends_with(text.substr(1));
  if (text.ends_with('*')) return name.starts_with(text.substr(0, text.size() - 1));
  return name == text;
}

bool match_core_dump(std::string_view name) {
  if (name == "core") return true;
  constexpr std::string_view kStem = "core.";
  if (!name.starts_with(kStem) || name.size() == kStem.size()) return false;
  return std::all_of(name.begin() + kStem.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool JunkMatcher::accepts(std::string_view name) const {
  switch (test) {
    case JunkTest::kExactName: return match_exact_name(text, name);
    case JunkTest::kNamePattern: return match_name_pattern(text, name);
    case JunkTest::kCoreDump: return match_core_dump(name);
  }
  return false;
}

std::vector<JunkMatcher> junk_matchers(const std::vector<JunkRuleGroup>& groups) {
  std::vector<JunkMatcher> out;
  for (const JunkRuleGroup& g : groups) {
    for (const std::string& n : g.names) out.push_back({n, JunkTest::kExactName, g.id, false});
    for (const std::string& p : g.patterns) out.push_back({p, JunkTest::kNamePattern, g.id, false});
    for (const std::string& p : g.age_patterns) out.push_back({p, JunkTest::kNamePattern, g.id, true});
    if (g.id == "dump") out.push_back({std::string(kCoreDumpText), JunkTest::kCoreDump, g.id, true});
  }
  return out;
}

const JunkMatcher* first_junk_match(const std::vector<JunkMatcher>& matchers, std::string_view name) {
  for (const JunkMatcher& m : matchers) {
    if (m.accepts(name)) return &m;
  }
  return nullptr;
}

bool junk_too_recent(int64_t mtime, uint64_t min_age_days, uint64_t now) {
  if (min_age_days == 0) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kDay = 86400;
  // Wrapping here would make a fresh file look ancient and offer it for
  // the trash; a sum past the range is simply not old enough.
  const uint64_t min_age = min_age_days > kMax / kDay ? kMax : min_age_days * kDay;
  const uint64_t t = mtime < 0 ? 0 : static_cast<uint64_t>(mtime);
  const uint64_t ripe_at = t > kMax - min_age ? kMax : t + min_age;
  return ripe_at > now;
}

namespace {

constexpr std::string_view kProtectedFragments[] = {
    "/System/",
    "/usr/",
    "/bin/",
    "/sbin/",
    "/private/etc/",
    "/dev/",
    "/Library/Apple/",
    "\\Windows\\",
    "\\Program Files\\",
    "\\Program Files (x86)\\",
    "\\ProgramData\\",
};

std::string slashes_for_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<std::string_view> prefix_fitting(const std::string& text, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    if (text.starts_with(p) && (text.size() == p.size() || text[p.size()] == '/')) return p;
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> protected_prefixes() { return kProtectedFragments; }

std::vector<std::string> normalize_protected_prefixes(std::span<const std::string_view> fragments) {
  std::vector<std::string> out;
  out.reserve(fragments.size());
  for (std::string_view f : fragments) {
    std::string p = slashes_for_backslashes(to_lower_full(f));
    while (!p.empty() && p.back() == '/') p.pop_back();
    out.push_back(std::move(p));
  }
  return out;
}

std::string normalize_for_protection(std::string_view path) {
  std::string text = to_lower_full(slashes_for_backslashes(lossy_utf8(path)));
  if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
  return text;
}

std::vector<std::string> default_protected_prefixes() {
  std::vector<std::string> out = normalize_protected_prefixes(protected_prefixes());
  for (const std::string& p : normalize_protected_prefixes(platform::system_folders())) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

std::optional<std::string_view> protecting_prefix(std::string_view path, const std::vector<std::string>& prefixes) {
  if (auto p = prefix_fitting(normalize_for_protection(path), prefixes)) return p;
  // A root written with "//", "." or ".." names the same folder as its
  // plain form, and must not slip past the list for it.
  const std::string plain = platform::lexically_normal(path);
  if (plain == path) return std::nullopt;
  return prefix_fitting(normalize_for_protection(plain), prefixes);
}

}  // namespace ordalis
