#include "ops/kit/regex.h"

namespace ordalis {

namespace {

// Class members, written to stand inside brackets.
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
// White_Space is exactly U+0009..U+000D, U+0085 and the separators (Z).
constexpr std::string_view kSpace = "\\x{9}-\\x{D}\\x{85}\\p{Z}";
// Alphabetic is the letters, Nl and Other_Alphabetic, whose members
// outside the marks are the circled and squared Latin letters.
constexpr std::string_view kWord =
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}\\x{200C}\\x{200D}";

// What `\c` becomes; empty when RE2's own meaning stays.
std::string perl_class(char c, bool in_class) {
  switch (c) {
    case 'd': return std::string(kDigit);
    case 'D': return std::string(kNotDigit);
    case 's':
    case 'w': {
      const std::string_view members = c == 's' ? kSpace : kWord;
      return in_class ? std::string(members) : "[" + std::string(members) + "]";
    }
    case 'S':
    case 'W':
      if (in_class) return "";
      return "[^" + std::string(c == 'S' ? kSpace : kWord) + "]";
  }
  return "";
}

// The rewrite; with `widen` false only the named groups are respelled.
std::string rewrite(std::string_view p, bool widen) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  size_t i = 0;
  const size_t n = p.size();
  while (i < n) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        out += c;  // RE2 reports the trailing backslash
        break;
      }
      const char d = p[i + 1];
      if (d == 'Q') {
        // A quoted run is copied as it stands, up to its \E (or the end).
        const size_t end = p.find("\\E", i + 2);
        const size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (std::string wide = widen ? perl_class(d, in_class) : ""; !wide.empty()) {
        out += wide;
      } else {
        out.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && p[i + 1] == ':') {
        // A POSIX class such as [:alpha:] inside the brackets.
        const size_t end = p.find(":]", i + 2);
        const size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      // A "]" first in the class (after an optional "^") is a member.
      out += c;
      ++i;
      if (i < n && p[i] == '^') out += p[i++];
      if (i < n && p[i] == ']') out += p[i++];
      in_class = true;
      continue;
    }
    if (p.substr(i).starts_with("(?<") && i + 3 < n && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 3;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string re2_pattern(std::string_view p) { return rewrite(p, true); }

Result<std::unique_ptr<const re2::RE2>> compile_regex(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  const std::string rewritten = re2_pattern(pattern);
  auto re = std::make_unique<const re2::RE2>(re2::StringPiece(rewritten.data(), rewritten.size()), options);
  if (re->ok()) return re;
  // The fault is told in the user's own spelling ("missing ): (\d", not
  // the widened class); the widening itself cannot make a pattern fail.
  const std::string named = rewrite(pattern, false);
  const re2::RE2 plain(re2::StringPiece(named.data(), named.size()), options);
  return fail(plain.ok() ? re->error() : plain.error());
}

}  // namespace ordalis
