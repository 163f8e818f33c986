#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace ordalis {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one code point at `i`; on an ill-formed sequence returns a
// negative value and advances `i` past the maximal subpart.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

namespace {

// The length of the well-formed sequence at `i`, or, for an ill-formed
// one, minus the length of its maximal subpart (at least 1): the
// well-formed sequences of the Unicode standard's table 3-7. Lengths are
// size_t throughout, so texts past 2 GiB are checked whole.
ptrdiff_t sequence_at(const unsigned char* s, size_t n, size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= n) return -static_cast<ptrdiff_t>(k);
    const unsigned char b = s[i + k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return -static_cast<ptrdiff_t>(k);
  }
  return static_cast<ptrdiff_t>(len);
}

// Where the first byte that is not plain ASCII stands (n when none): many
// bytes at a time, since names and texts are mostly ASCII.
size_t ascii_prefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, s + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

ptrdiff_t utf8_sequence_at(std::string_view bytes, size_t i) {
  return sequence_at(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), i);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = ascii_prefix(s, n);
  while (i < n) {
    const ptrdiff_t len = sequence_at(s, n, i);
    if (len < 0) return false;
    i += static_cast<size_t>(len);
    if (len == 1) i += ascii_prefix(s + i, n - i);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  size_t i = 0;
  while (i < n) {
    const ptrdiff_t len = sequence_at(s, n, i);
    if (len < 0) {
      out += kReplacement;
      i += static_cast<size_t>(-len);
    } else {
      out.append(bytes.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

std::vector<std::string_view> replaced_sequences(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::vector<std::string_view> out;
  for (size_t i = ascii_prefix(s, n); i < n;) {
    const ptrdiff_t len = sequence_at(s, n, i);
    const size_t size = static_cast<size_t>(len < 0 ? -len : len);
    if (len < 0 || bytes.substr(i, size) == kReplacement) out.push_back(bytes.substr(i, size));
    i += size;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    const UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Whether some code point of `text` changes under the mapping (ill-formed
// text counts as changing). Where none does, as in most CJK names, the
// full mapping of the whole text is the text itself.
bool changes_case(std::string_view text, UProperty changes) {
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    const UChar32 c = next_code_point(text, i);
    if (c < 0 || u_hasBinaryProperty(c, changes)) return true;
  }
  return false;
}

// Names are mostly ASCII, or have no cased letter; they skip the ICU round
// trip, which gives the same result for them.
template <bool kLower>
std::string map_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!kLower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  if (!changes_case(text, kLower ? UCHAR_CHANGES_WHEN_LOWERCASED : UCHAR_CHANGES_WHEN_UPPERCASED)) {
    return std::string(text);
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (kLower) {
    u.toLower(icu::Locale::getRoot());
  } else {
    u.toUpper(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) { return map_case<true>(text); }

std::string to_upper_full(std::string_view text) { return map_case<false>(text); }

}  // namespace ordalis
