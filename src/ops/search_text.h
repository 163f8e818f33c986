#pragma once
// The content side of the search: a file's bytes as text, the text as
// lines, and the first line that matches. Nothing here touches the file
// system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace ordalis {

// Encodings are named by their WHATWG Encoding Standard names: "UTF-8",
// "UTF-16LE", "UTF-16BE", "gbk", "windows-1252", "Shift_JIS", ...

// Guesses the legacy encoding of bytes that are not UTF-8; answers a WHATWG
// name. Never "UTF-8", "UTF-16LE" or "UTF-16BE".
using EncodingDetector = std::function<std::string(std::string_view bytes)>;

// The detector of the search: the most confident guess of ICU's charset
// detector (shown 512 bytes of a longer text, from a little before it
// first leaves ASCII) that names a legacy encoding, under the WHATWG labels
// ("ISO-8859-1" is windows-1252, "ISO-8859-9" windows-1254);
// windows-1252 when it has none. Where the detector has no evidence for
// any East Asian encoding (a short text, or a single-byte one), the East
// Asian reading whose characters are mostly of the everyday rows of its
// standard and decode strictly wins over its guess, GBK first among
// equals: short Chinese texts are what users here have, and statistics
// misread them.
std::string detect_legacy_encoding(std::string_view bytes);

// Decodes `bytes` in the named encoding; nullopt at the first malformed
// sequence (strict), or each malformed sequence as U+FFFD (replacing). A
// lone 0x80 in GBK is U+20AC. An encoding this build cannot decode counts
// as malformed throughout.
std::optional<std::string> decode_strict(std::string_view bytes, std::string_view encoding);
std::string decode_replacing(std::string_view bytes, std::string_view encoding);

// A file's bytes as text: a byte-order mark (EF BB BF, FF FE, FE FF) picks
// the encoding and is dropped, else UTF-8 is tried; then the detector's
// guess (given all the bytes, mark included; the mark still wins); then GBK
// with replacement (the mark's encoding with replacement, when there is
// one). Answers a view of `bytes` when they are the text as they stand,
// else of `storage`, which it fills.
std::string_view decode_text(std::string_view bytes, const EncodingDetector& detect, std::string& storage);

// What a content test looks for: an expression that matches anywhere in a
// line, or else a needle (lower-cased already) that the lower-cased line
// contains.
struct ContentMatcher {
  const re2::RE2* expression = nullptr;
  std::string needle;
};

struct MatchLine {
  uint64_t number = 0;  // from 1
  std::string text;     // trimmed, cut to 200 characters and "…"
};

// Lines end at each line feed, one carriage return before it dropped with
// it; the text after the last line feed is a line when not empty. The
// first line that passes, untrimmed; nullopt when none does.
std::optional<MatchLine> first_matching_line(std::string_view text, const ContentMatcher& matcher);

// The content test of a file's bytes (no zero byte among them): decoded as
// decode_text does with `detect`, then first_matching_line. The outcome is
// always that; work that cannot change it is skipped (a substring that the
// bytes cannot spell in any encoding is not looked for in a decoding).
std::optional<MatchLine> match_content(std::string_view bytes, const ContentMatcher& matcher,
                                       const EncodingDetector& detect);

// How many characters of a matching line are shown.
inline constexpr size_t kMatchLineChars = 200;

// The line trimmed of White_Space at both ends; more than 200 characters
// (scalar values) are cut to 200 and get append_ellipsis.
std::string match_line_text(std::string_view line);

// `text` + "…" (U+2026).
std::string append_ellipsis(std::string text);

}  // namespace ordalis
