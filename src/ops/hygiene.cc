#include "ops/hygiene.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <any>
#include <array>
#include <iterator>
#include <numeric>
#include <optional>

#include "base/text.h"
#include "base/ticker.h"
#include "platform/fs.h"
#include "platform/walk/read_ahead_walk.h"

namespace ordalis {

namespace pf = platform;

namespace {

constexpr std::string_view kEdgeSpace = "首尾有空格";
constexpr std::string_view kDoubleSpace = "含连续空格";
constexpr std::string_view kIllegalChars = "\\/:*?\"<>|";
constexpr std::string_view kIllegal = "含 Windows 非法字符 \\ / : * ? \" < > |";
constexpr std::string_view kTrailingDot = "以点结尾（Windows 会丢尾点）";
constexpr std::string_view kReserved = "「{}」是 Windows 保留设备名";
constexpr std::string_view kSpaceBeforeExtension = "文件名末尾（扩展名前）有空格，Windows 下会被吞掉";
constexpr std::string_view kFullWidth = "含全角字符（{} 个），跨平台搜索/脚本可能踩坑";
constexpr std::string_view kLongPath = "完整路径 {} 字符，超出 Windows 260 字符安全线";
// A finding whose texts hold one of these is left to the user.
constexpr std::array<std::string_view, 3> kNotFixableMarkers = {"保留设备名", "全角", "260 字符"};

constexpr std::array<std::string_view, 11> kDeviceNames = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                           "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// U+0009..U+000D and U+0020: the White_Space characters below U+0080.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The text without White_Space characters at its end.
std::string_view trim_white_space_end(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto end = static_cast<int32_t>(s.size());
  while (end > 0) {
    if (p[end - 1] < 0x80) {
      if (!is_ascii_white_space(p[end - 1])) break;
      --end;
      continue;
    }
    int32_t at = end;
    UChar32 c;
    U8_PREV(p, 0, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return s.substr(0, static_cast<size_t>(end));
}

// The reserved device name that the part before the first "." is, upper
// case by the Unicode rules.
std::optional<std::string> device_name_of(std::string_view name) {
  const std::string_view part = name.substr(0, name.find('.'));
  // Upper-casing never makes fewer characters, and a device name has at
  // most four, each of at most four bytes.
  if (part.empty() || part.size() > 16) return std::nullopt;
  std::string upper;
  if (is_ascii(part)) {
    upper.assign(part);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  } else {
    upper = to_upper_full(part);
  }
  for (std::string_view device : kDeviceNames) {
    if (upper == device) return upper;
  }
  return std::nullopt;
}

// Stem and extension as path rules split a name: the extension follows
// the last "."; there is none for a name without a ".", one whose only
// "." leads it, or "..".
struct Split {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

Split split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Characters of valid UTF-8: every byte that does not continue a sequence.
size_t scalar_count(std::string_view utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Characters of OS bytes as the page shows them (each bad sequence one
// U+FFFD).
size_t page_scalar_count(std::string_view bytes) {
  return is_valid_utf8(bytes) ? scalar_count(bytes) : scalar_count(lossy_utf8(bytes));
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string replace_illegal_chars(std::string_view text) {
  std::string out(text);
  // All nine are ASCII, so no byte of a longer character is touched.
  for (char& c : out) {
    if (kIllegalChars.find(c) != std::string_view::npos) c = '-';
  }
  return out;
}

std::u32string full_width_chars(std::string_view text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {  // ASCII is never full-width
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH) == U_EA_FULLWIDTH) {
      out.push_back(static_cast<char32_t>(c));
    }
  }
  return out;
}

namespace {

// ASCII bytes that one of the seven checks looks at: the illegal nine,
// "." and the White_Space characters. Every other ASCII byte leaves a name
// as clean as it was.
constexpr std::array<bool, 128> kNotedAscii = [] {
  std::array<bool, 128> noted{};
  for (char c : kIllegalChars) noted[static_cast<unsigned char>(c)] = true;
  for (unsigned char c = 0x09; c <= 0x0D; ++c) noted[c] = true;
  noted[' '] = true;
  noted['.'] = true;
  return noted;
}();

// An ASCII name that none of the seven checks can report on, told in one
// look at its bytes: most names of a tree are such, and the checks proper
// would build a repaired copy and upper-case its head for each of them.
// False says nothing: the checks then decide.
bool plainly_clean_ascii(std::string_view name) {
  if (name.empty()) return false;
  size_t first_dot = std::string_view::npos, last_dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return false;
    if (!kNotedAscii[c]) continue;
    if (c == '.') {
      if (first_dot == std::string_view::npos) first_dot = i;
      last_dot = i;
    } else if (c == ' ') {
      if (i + 1 < name.size() && name[i + 1] == ' ') return false;
    } else if (kIllegalChars.find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  if (is_ascii_white_space(static_cast<unsigned char>(name.front())) ||
      is_ascii_white_space(static_cast<unsigned char>(name.back())) || name.back() == '.') {
    return false;
  }
  // White space before the extension (a name whose only dot leads it has
  // none).
  if (last_dot != std::string_view::npos && last_dot > 0 &&
      is_ascii_white_space(static_cast<unsigned char>(name[last_dot - 1]))) {
    return false;
  }
  // Device names are three or four letters long.
  const size_t head = first_dot == std::string_view::npos ? name.size() : first_dot;
  return (head != 3 && head != 4) || !device_name_of(name);
}

// The seven checks, for a name that is not plainly clean.
std::optional<NameFindings> check_name_closely(std::string_view name) {
  std::vector<std::string> issues;
  std::string suggested(name);

  // 1 to 4 look at the name as found.
  if (trim_white_space(name).size() != name.size()) {
    issues.emplace_back(kEdgeSpace);
    suggested = std::string(trim_white_space(suggested));
  }
  if (name.find("  ") != std::string_view::npos) {
    issues.emplace_back(kDoubleSpace);
    for (size_t at = 0; (at = suggested.find("  ", at)) != std::string::npos;) suggested.erase(at, 1);
  }
  if (name.find_first_of(kIllegalChars) != std::string_view::npos) {
    issues.emplace_back(kIllegal);
    suggested = replace_illegal_chars(suggested);
  }
  if (name.ends_with('.')) {
    issues.emplace_back(kTrailingDot);
    while (suggested.ends_with('.')) suggested.pop_back();
  }
  // 5 to 7 look at the name as repaired so far.
  if (auto device = device_name_of(suggested)) issues.push_back(fmt::format(fmt::runtime(kReserved), *device));
  const Split split = split_extension(suggested);
  const std::string_view trimmed_stem = trim_white_space_end(split.stem);
  if (!trimmed_stem.empty() && trimmed_stem.size() < split.stem.size()) {
    issues.emplace_back(kSpaceBeforeExtension);
    std::string repaired(trimmed_stem);
    if (split.extension) {
      repaired += '.';
      repaired += *split.extension;
    }
    suggested = std::move(repaired);
  }
  if (const size_t wide = full_width_chars(suggested).size(); wide > 0) {
    issues.push_back(fmt::format(fmt::runtime(kFullWidth), wide));
  }

  if (issues.empty()) return std::nullopt;
  const bool fixable = std::none_of(issues.begin(), issues.end(), [](const std::string& issue) {
    return std::any_of(kNotFixableMarkers.begin(), kNotFixableMarkers.end(),
                       [&](std::string_view marker) { return issue.find(marker) != std::string::npos; });
  });
  return NameFindings{std::move(issues), fixable ? std::move(suggested) : std::string(name), fixable};
}

}  // namespace

std::optional<NameFindings> check_file_name(std::string_view name) {
  if (plainly_clean_ascii(name)) return std::nullopt;
  return check_name_closely(name);
}

Result<std::vector<HygieneIssue>> scan_hygiene(const std::string& root, std::string_view root_text, bool skip_hidden,
                                               const CancelFlag& cancel, const ProgressCallback& progress) {
  // Where the names below the root start in a walked path, and how many
  // characters of a finding's path come before them.
  const size_t below_root = root.ends_with('/') ? root.size() : root.size() + 1;
  const size_t root_chars = scalar_count(root_text) + (root_text.empty() || root_text.ends_with('/') ? 0 : 1);

  // The names are checked on the walk's workers as each folder is
  // listed; their findings wait in the folder's listing until the walk
  // leaves it. Only the count of examined files, and so the progress,
  // needs the walk's order; the findings are sorted at the end.
  const auto check_names = [&](pf::FolderListing& listing, const pf::ListedFolder& at) {
    std::vector<HygieneIssue> findings;
    // The walked path is the folder joined with the name; only its length
    // is needed unless there is something to report. A "/" ends every bad
    // sequence, so the characters of the parts add up to the path's.
    const std::string_view folder_below = at.path.substr(std::min(below_root, at.path.size()));
    const size_t separator = folder_below.empty() ? 0 : 1;
    std::optional<size_t> folder_chars;
    std::string converted;
    for (const pf::ListedEntry& e : listing.entries) {
      // Folders, links, FIFOs, devices: only regular files are examined,
      // and no folder's name is.
      if (e.kind != pf::EntryKind::kOther || !e.is_regular) continue;
      // A plain ASCII name is valid text as it is and has nothing to
      // report: most names are told so in one look at their bytes.
      const std::string_view bytes = listing.name(e);
      std::string_view name = bytes;
      std::optional<NameFindings> named;
      if (!plainly_clean_ascii(name)) {
        if (!is_valid_utf8(name)) {
          converted = lossy_utf8(name);
          name = converted;
        }
        named = check_name_closely(name);
      }
      const size_t below_bytes = folder_below.size() + separator + bytes.size();
      // A path has at most as many characters as bytes: most are counted
      // without looking at them.
      size_t chars = 0;
      if (root_chars + below_bytes >= kHygienePathLimit) {
        if (!folder_chars) folder_chars = page_scalar_count(folder_below);
        chars = root_chars + *folder_chars + separator + page_scalar_count(bytes);
      }
      const bool too_long = chars >= kHygienePathLimit;
      if (!named && !too_long) continue;
      const std::string below = separator == 0 ? std::string(bytes) : pf::join_path(folder_below, bytes);
      const std::string path = pf::join_path(root_text, lossy_utf8(below));
      if (named) {
        findings.push_back(
            {path, std::string(name), std::move(named->issues), std::move(named->suggested), named->fixable});
      }
      if (too_long) {
        findings.push_back({path, std::string(name), {fmt::format(fmt::runtime(kLongPath), chars)}, path, false});
      }
    }
    if (!findings.empty()) listing.note = std::move(findings);
  };

  std::vector<HygieneIssue> found;
  Ticker ticker(progress, {.step = kHygieneProgressStep});
  pf::ReadAheadWalk walk(
      root, {.rules = {.follow_root_link = true, .skip_hidden = skip_hidden, .cancel = &cancel}, .hook = check_names});
  while (const pf::WalkStep* s = walk.next()) {
    if (s->leave) {
      pf::FolderListing* left = walk.listing();
      if (left != nullptr && left->note.has_value()) {
        auto& findings = std::any_cast<std::vector<HygieneIssue>&>(left->note);
        std::move(findings.begin(), findings.end(), std::back_inserter(found));
      }
      continue;
    }
    if (s->depth == 0 || s->kind != pf::EntryKind::kOther || !s->is_regular) continue;
    ticker.tick(s->name);
  }
  if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();

  // Sorted by place, then moved once: a finding is five texts, too heavy
  // to move about at every step of a sort.
  std::vector<uint32_t> order(found.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&found](uint32_t i, uint32_t j) {
    const HygieneIssue& a = found[i];
    const HygieneIssue& b = found[j];
    if (a.fixable != b.fixable) return a.fixable;
    return a.path < b.path;
  });
  std::vector<HygieneIssue> sorted;
  sorted.reserve(found.size());
  for (const uint32_t i : order) sorted.push_back(std::move(found[i]));
  return sorted;
}

PlanItem build_hygiene_plan(const HygieneIssue& issue) {
  const std::optional<std::string_view> folder = pf::parent_path(issue.path);
  PlanItem item{issue.path, folder ? pf::join_path(*folder, issue.suggested) : issue.suggested, issue.suggested, true,
                ""};
  if (!issue.suggested.empty() && !is_plain_name(issue.suggested)) {
    item.ok = false;
    item.reason = fmt::format("新文件名无效: {}", issue.suggested);
  }
  return item;
}

std::vector<PlanItem> plan_hygiene_fixes(std::span<const HygieneIssue> issues) {
  std::vector<PlanItem> plan;
  for (const HygieneIssue& issue : issues) {
    if (issue.fixable) plan.push_back(build_hygiene_plan(issue));
  }
  return plan;
}

std::vector<TransferPlanItem> apply_hygiene_fixes(std::span<const HygieneIssue> issues) {
  std::vector<TransferPlanItem> results;
  for (const PlanItem& item : plan_hygiene_fixes(issues)) {
    results.push_back(item.ok ? apply_rename_item(item) : TransferPlanItem{item.from, item.to, false, item.reason});
  }
  return results;
}

}  // namespace ordalis
