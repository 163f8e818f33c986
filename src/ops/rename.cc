#include "ops/rename.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text.h"
#include "ops/kit/regex.h"
#include "platform/fs.h"
#include "platform/page_path.h"

namespace ordalis {

namespace pf = platform;

std::string invalid_rename_regex_error(std::string_view engine_error) {
  return fmt::format("正则无效: {}", engine_error);
}

namespace {

struct NameParts {
  std::string_view stem;
  std::string_view extension;
};

// Split at the last ".", unless that dot starts the name: '.bashrc' and
// 'README' are all stem, 'a.tar.gz' is 'a.tar' and 'gz', 'a.' is 'a' and
// nothing.
NameParts split_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_reference_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The replacement text of a pattern rule, its "$" references resolved once
// against the pattern's groups. RE2's own rewrite syntax (\1) is not the
// one users type, so the expansion is ours:
//   $$ is one "$"; $name or $12 (the longest run of [A-Za-z0-9_]) and
//   ${...} (up to the next "}") insert a group, by number when the
//   reference is all digits (0 is the whole match), else by name; a group
//   that does not exist or took no part inserts nothing; a "$" followed by
//   no reference stays a "$".
class Replacement {
 public:
  Replacement(std::string_view text, const re2::RE2& re) {
    const size_t n = text.size();
    size_t literal = 0;  // start of the literal run not yet taken
    auto take_literal = [&](size_t end) {
      if (end > literal) pieces_.push_back({text.substr(literal, end - literal), -1});
    };
    for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i)) {
      if (i + 1 < n && text[i + 1] == '$') {
        take_literal(i + 1);  // keeps one of the two
        literal = i += 2;
        continue;
      }
      std::string_view ref;
      size_t end = 0;
      if (i + 1 < n && text[i + 1] == '{') {
        const size_t close = text.find('}', i + 2);
        if (close == std::string_view::npos) {
          ++i;
          continue;
        }
        ref = text.substr(i + 2, close - i - 2);
        end = close + 1;
      } else {
        end = i + 1;
        while (end < n && is_reference_char(text[end])) ++end;
        if (end == i + 1) {
          ++i;
          continue;
        }
        ref = text.substr(i + 1, end - i - 1);
      }
      take_literal(i);
      if (const int group = group_of(ref, re); group >= 0) {
        pieces_.push_back({{}, group});
        needed_ = std::max(needed_, group + 1);
      }
      literal = i = end;
    }
    take_literal(n);
  }

  // How many submatches a match must report: the groups referenced, and
  // the whole match at least.
  int groups_needed() const { return needed_; }

  void expand(const re2::StringPiece* groups, std::string& out) const {
    for (const Piece& p : pieces_) {
      if (p.group < 0) {
        out.append(p.literal);
      } else {
        out.append(groups[p.group].data() ? groups[p.group].data() : "", groups[p.group].size());
      }
    }
  }

 private:
  static int group_of(std::string_view ref, const re2::RE2& re) {
    const bool is_number = !ref.empty() && ref.find_first_not_of("0123456789") == std::string_view::npos;
    if (is_number) {
      const int count = re.NumberOfCapturingGroups();
      uint64_t value = 0;
      for (char c : ref) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > static_cast<uint64_t>(count)) return -1;
      }
      return static_cast<int>(value);
    }
    const auto& names = re.NamedCapturingGroups();
    const auto it = names.find(std::string(ref));
    return it == names.end() ? -1 : it->second;
  }

  struct Piece {
    std::string_view literal;
    int group;  // -1: the literal
  };
  std::vector<Piece> pieces_;
  int needed_ = 1;
};

size_t utf8_length(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  if (c < 0x80) return 1;
  if ((c >> 5) == 6) return 2;
  if ((c >> 4) == 14) return 3;
  if ((c >> 3) == 30) return 4;
  return 1;
}

// Every match of `re` in `stem`, left to right, replaced. After an empty
// match, or at the end of a match, an empty match there is not taken
// again: the search steps on by one character, as the common engines do
// ('a*' on 'baaac' with '-' gives '-b-c-').
std::string replace_matches(const re2::RE2& re, const Replacement& replacement, std::string_view stem) {
  const int wanted = replacement.groups_needed();
  re2::StringPiece stack_groups[4];
  std::unique_ptr<re2::StringPiece[]> heap_groups;
  re2::StringPiece* groups = stack_groups;
  if (wanted > 4) {
    heap_groups = std::make_unique<re2::StringPiece[]>(static_cast<size_t>(wanted));
    groups = heap_groups.get();
  }
  const re2::StringPiece text(stem.data(), stem.size());
  std::string out;
  size_t pos = 0;
  size_t copied = 0;
  size_t last_end = std::string_view::npos;
  while (pos <= stem.size() && re.Match(text, pos, stem.size(), re2::RE2::UNANCHORED, groups, wanted)) {
    const size_t start = groups[0].data() ? static_cast<size_t>(groups[0].data() - stem.data()) : pos;
    const size_t end = start + groups[0].size();
    if (start == end && start == last_end) {
      if (start >= stem.size()) break;
      pos = start + utf8_length(stem[start]);
      continue;
    }
    out.append(stem.substr(copied, start - copied));
    replacement.expand(groups, out);
    copied = last_end = end;
    if (start != end) {
      pos = end;
    } else {
      if (end >= stem.size()) break;
      pos = end + utf8_length(stem[end]);
    }
  }
  out.append(stem.substr(copied));
  return out;
}

std::string replace_all(std::string_view text, std::string_view find, std::string_view replace) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
    out.append(text.substr(from, at - from)).append(replace);
    from = at + find.size();
  }
  out.append(text.substr(from));
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The characters no name may hold here or on the volumes the files may
// travel to; NUL would cut the name short in every system call.
bool has_forbidden_char(std::string_view name) {
  return name.find_first_of(std::string_view("\"*/:<>?\\|\0", 10)) != std::string_view::npos;
}

bool rules_are_empty(const RenameRules& r) {
  return r.find.empty() && r.regex.empty() && r.prefix.empty() && r.suffix.empty() && r.letter_case.empty() &&
         r.ext_find.empty() && !r.seq_start;
}

struct Planner {
  const RenameRules& rules;
  const re2::RE2* re;              // null without a pattern rule
  const Replacement* replacement;  // with re
  std::string regex_error;         // non-empty when the pattern failed
  uint64_t width;

  // The item of path number i, verdicts up to the look-up of its target;
  // the check against earlier items of the batch comes after.
  PlanItem plan(std::string from, size_t i) const {
    const std::string_view name = pf::last_component(from).value_or("");
    // `from` is moved into the item last: `name` looks into it.
    auto refuse = [&from](std::string new_name, std::string reason) {
      std::string to = from;
      return PlanItem{std::move(from), std::move(to), std::move(new_name), false, std::move(reason)};
    };
    if (!regex_error.empty()) return refuse(std::string(name), regex_error);
    const NameParts parts = split_name(name);
    std::string stem;
    if (re) {
      stem = replace_matches(*re, *replacement, parts.stem);
    } else if (!rules.find.empty()) {
      stem = replace_all(parts.stem, rules.find, rules.replace);
    } else {
      stem = parts.stem;
    }
    if (rules.letter_case == "lower") {
      stem = to_lower_full(stem);
    } else if (rules.letter_case == "upper") {
      stem = to_upper_full(stem);
    }
    std::string digits;
    uint64_t number_size = 0;
    if (rules.seq_start) {
      const uint32_t step = rules.seq_step == 0 ? 1 : rules.seq_step;
      const uint32_t n = *rules.seq_start + static_cast<uint32_t>(i) * step;  // modulo 2^32
      digits = std::to_string(n);
      number_size = std::max<uint64_t>(width, digits.size());
    }
    std::string_view extension = parts.extension;
    if (!rules.ext_find.empty() && equals_ignoring_ascii_case(extension, rules.ext_find)) extension = rules.ext_to;

    // The new name in its order, put into `out`, but no more of it than
    // `limit` bytes: a name no file system takes is never made whole.
    const auto make_name = [&](std::string& out, uint64_t limit) {
      const auto add = [&](std::string_view piece) {
        out.append(piece.substr(0, limit - std::min<uint64_t>(limit, out.size())));
      };
      const auto add_number = [&] {
        out.append(std::min(number_size - digits.size(), limit - std::min<uint64_t>(limit, out.size())), '0');
        add(digits);
      };
      if (!rules.seq_suffix) add_number();
      add(rules.prefix);
      add(stem);
      add(rules.suffix);
      if (rules.seq_suffix) add_number();
      if (!extension.empty()) {
        add(".");
        add(extension);
      }
    };
    const uint64_t size = number_size + rules.prefix.size() + stem.size() + rules.suffix.size() +
                          (extension.empty() ? 0 : 1 + extension.size());
    std::string new_name;
    if (std::optional<std::string> too_long = pf::name_length_refusal(size)) {
      // Shown as its start, cut to whole characters, and "…".
      new_name.reserve(pf::kNameMaxBytes + 3);
      make_name(new_name, pf::kNameMaxBytes);
      while (!is_valid_utf8(new_name)) new_name.pop_back();
      new_name += "…";
      return refuse(std::move(new_name), std::move(*too_long));
    }
    new_name.reserve(size);
    make_name(new_name, size);

    if (new_name == name) return refuse(std::move(new_name), "名字无变化");
    if (has_forbidden_char(new_name)) {
      std::string reason = fmt::format("新名含非法字符: {}", new_name);
      return refuse(std::move(new_name), std::move(reason));
    }
    std::string target = pf::join_path(pf::parent_path(from).value_or(""), new_name);
    // An emptied name is the folder itself, which exists.
    bool taken = new_name.empty();
    if (!taken && pf::page_text_is_path(target)) {
      taken = pf::path_exists(target);
    } else if (!taken) {
      // The name the apply step will make, the source's own bytes kept.
      const Result<std::string> made = pf::page_new_path(target, pf::page_path(from));
      if (!made) return refuse(std::move(new_name), made.error());
      taken = pf::path_exists(*made);
    }
    if (taken) return refuse(std::move(new_name), "目标已存在");
    return {std::move(from), std::move(target), std::move(new_name), true, ""};
  }
};

}  // namespace

Result<std::vector<PlanItem>> plan_renames(std::vector<std::string> paths, const RenameRules& rules) {
  if (rules_are_empty(rules)) return fail(std::string(kEmptyRules));
  Planner planner{rules, nullptr, nullptr, "", rules.seq_pad == 0 ? 3 : rules.seq_pad};
  std::unique_ptr<const re2::RE2> re;
  std::unique_ptr<Replacement> replacement;
  if (!rules.regex.empty()) {
    auto compiled = compile_regex(rules.regex);
    if (compiled) {
      re = std::move(*compiled);
      replacement = std::make_unique<Replacement>(rules.regex_replace, *re);
      planner.re = re.get();
      planner.replacement = replacement.get();
    } else {
      planner.regex_error = invalid_rename_regex_error(compiled.error());
    }
  }
  const bool makes_numbers = rules.seq_start && !paths.empty() && planner.regex_error.empty();
  if (makes_numbers && planner.width > kMaxSeqWidth) return fail(std::string(kSeqTooWide));

  std::vector<PlanItem> items(paths.size());
  // The names are made and the targets looked up on all cores; the look-ups
  // dominate on a cold cache.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) items[i] = planner.plan(std::move(paths[i]), i);
  });
  // Then each ok item against the targets claimed before it: in target
  // order, the first of equal targets in list order claims it.
  std::vector<uint32_t> order;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ok) order.push_back(static_cast<uint32_t>(i));
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = items[a].to.compare(items[b].to);
    return c != 0 ? c < 0 : a < b;
  });
  uint32_t claimant = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    PlanItem& item = items[order[k]];
    if (k == 0 || item.to != items[claimant].to) {
      claimant = order[k];
      continue;
    }
    item.reason = fmt::format("批内撞名（与 {} 的目标相同）", items[claimant].from);
    item.ok = false;
  }
  // Refused items get their own path as target once every claim is known.
  for (uint32_t i : order) {
    if (!items[i].ok) items[i].to = items[i].from;
  }
  return items;
}

}  // namespace ordalis
