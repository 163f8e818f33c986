// The verification of a checksum list: its parser, and every entry's file
// digested with the algorithm its digest's length names.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/checksum.h"
#include "ops/checksum_internal.h"
#include "ops/kit/ordered_parallel.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/page_path.h"

namespace ordalis {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The name of an escaped line; none when it holds a "\" that starts no
// escape, as the line then does not follow the form.
std::optional<std::string> unescape_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// One entry on its way through the pipeline.
struct Target {
  const ChecksumEntry* entry;
  ChosenFile file;
  std::string name;  // the row's name
};

}  // namespace

std::vector<ChecksumEntry> parse_checksum_list(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    // The escaped form: a line starting with "\" spells its name's "\",
    // LF and CR as "\\", "\n" and "\r".
    const bool escaped = line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view digest = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of('*'), rest.size()));
    const std::string_view name = trim_white_space(rest);
    if (digest.size() < 8 || name.empty() || !std::all_of(digest.begin(), digest.end(), is_hex_digit)) continue;
    if (!escaped) {
      entries.push_back({std::string(digest), std::string(name), false});
    } else if (std::optional<std::string> exact = unescape_name(name)) {
      entries.push_back({std::string(digest), std::move(*exact), true});
    }
  }
  return entries;
}

std::span<const DigestChoice> digest_choices_for_length(size_t hex_digits) {
  static constexpr DigestChoice kMd5[] = {{HashAlgo::kMd5, 16}};
  static constexpr DigestChoice kSha1[] = {{HashAlgo::kSha1, 20}};
  // The view writes BLAKE3 lists with 64 digits too: one read gives both.
  static constexpr DigestChoice k64[] = {{HashAlgo::kSha256, 32}, {HashAlgo::kBlake3, 32}};
  static constexpr DigestChoice k96[] = {{HashAlgo::kBlake3, 48}};
  switch (hex_digits) {
    case 32: return kMd5;
    case 40: return kSha1;
    case 64: return k64;
    case 96: return k96;
    default: return {};
  }
}

Result<std::vector<VerifyRow>> verify_checksum_list(const ChosenFile& list, const ProgressCallback& progress,
                                                    const CancelFlag& cancel) {
  const auto unreadable = [&](std::string_view why) {
    return fail(fmt::format("无法读取清单 {}: {}", list.text, why));
  };
  auto read = platform::read_whole_file(list.path, UINT64_MAX, platform::Links::kFollow);
  if (!read) return unreadable(read.error());
  std::string_view text = read->content;
  if (!is_valid_utf8(text)) return unreadable("stream did not contain valid UTF-8");
  // Editors on Windows start UTF-8 files with a byte-order mark; kept, it
  // would hide the first entry.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::vector<ChecksumEntry> entries = parse_checksum_list(text);
  std::string().swap(read->content);
  if (entries.empty()) return fail("清单中没有有效条目");

  const std::string base_text(platform::parent_path(list.text).value_or("."));
  const std::string base_path(platform::parent_path(list.path).value_or("."));
  const auto joined = [&](const std::string& name) -> ChosenFile {
    if (name.front() == '/') return {name, platform::page_path(name)};
    return {platform::join_path(base_text, name), platform::page_path(platform::join_path(base_path, name))};
  };
  const auto target_of = [&](const ChecksumEntry& entry) {
    Target t{&entry, joined(entry.name), {}};
    // "\" in a name written plainly is this system's own name character
    // when a file of that exact name is there; otherwise the list was made
    // on Windows, where it separates folders. An escaped name is exact.
    if (!entry.escaped && entry.name.find('\\') != std::string::npos && !platform::entry_exists(t.file.path)) {
      std::string name = entry.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      t.file = joined(name);
    }
    t.name = platform::last_component(t.file.text) ? name_of(t.file.text) : entry.name;
    return t;
  };

  std::vector<VerifyRow> rows;
  rows.reserve(entries.size());
  const Ticker ticker(progress, {.total = entries.size()});
  size_t next = 0;
  std::atomic<bool> cancelled{false};
  // Read ahead on all cores; the flag and each entry's report go out as
  // soon as it is the next, its row in list order (see hash_files).
  ordered_parallel<Target, VerifyRow>(
      kChecksumWindow,
      [&]() -> std::optional<Target> {
        if (next == entries.size()) return std::nullopt;
        if (cancel.is_set()) {
          cancelled = true;
          return std::nullopt;
        }
        return target_of(entries[next++]);
      },
      [&](Target& t, InFlight&) {
        if (cancel.is_set()) {
          cancelled = true;
          return false;
        }
        ticker.report(rows.size() + 1, t.name);
        return true;
      },
      [&](Target& t, InFlight& item) {
        VerifyRow row;
        row.path = lossy_utf8(t.file.text);
        row.name = t.name;
        row.expected = t.entry->digest;
        const std::span<const DigestChoice> choices = digest_choices_for_length(t.entry->digest.size());
        if (choices.empty()) {
          row.err = kUnknownDigestLength;
          return row;
        }
        const InFlightRead read(item, cancel);
        auto digest = digest_file(t.file, choices, t.entry->digest, read.share());
        if (digest) {
          row.actual = std::move(digest->hash);
          row.ok = digest->matches.value_or(false);
        } else {
          row.err = std::move(digest.error());
        }
        return row;
      },
      [&](Target&&, VerifyRow&& row) {
        rows.push_back(std::move(row));
        return true;
      });
  if (cancelled) return fail_cancelled();
  return rows;
}

}  // namespace ordalis
