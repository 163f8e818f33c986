#include "ops/search_text.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace ordalis {

namespace {

constexpr std::string_view kUtf8 = "UTF-8";
constexpr std::string_view kUtf16Le = "UTF-16LE";
constexpr std::string_view kUtf16Be = "UTF-16BE";
constexpr std::string_view kGbk = "gbk";
constexpr std::string_view kIso2022Jp = "ISO-2022-JP";

// WHATWG names that ICU knows by another name; every other name is ICU's
// as well. GBK and gb18030 share one decoder, as in the Encoding Standard,
// whose Big5, Shift_JIS and EUC-KR are the Windows and Hong Kong forms.
struct Alias {
  std::string_view whatwg;
  const char* icu;
};
constexpr Alias kIcuNames[] = {
    {kGbk, "gb18030"},         {"gb18030", "gb18030"}, {"Big5", "Big5-HKSCS"}, {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
};

std::string icu_converter(std::string_view whatwg) {
  for (const Alias& a : kIcuNames) {
    if (a.whatwg == whatwg) return a.icu;
  }
  return std::string(whatwg);
}

// ICU's detector answers, under the WHATWG labels: the names below are
// read as the encodings the Standard gives them, and the Unicode forms
// (never a guess here), ISO-2022-CN and -KR (the Standard's "replacement"
// encoding, which decodes nothing) and the EBCDIC pages (not in the
// Standard) are passed over. Every other answer is its own WHATWG name.
constexpr std::string_view kNoGuess[] = {"UTF-8",      "UTF-16BE",    "UTF-16LE",    "UTF-32BE",
                                         "UTF-32LE",   "ISO-2022-CN", "ISO-2022-KR", "IBM424_rtl",
                                         "IBM424_ltr", "IBM420_rtl",  "IBM420_ltr"};
constexpr std::pair<std::string_view, std::string_view> kDetectorLabels[] = {
    {"ISO-8859-1", "windows-1252"},
    {"ISO-8859-9", "windows-1254"},
    {"GB18030", "gb18030"},
};

std::optional<std::string> whatwg_guess(std::string_view icu_name) {
  for (std::string_view no : kNoGuess) {
    if (no == icu_name) return std::nullopt;
  }
  for (const auto& [icu, whatwg] : kDetectorLabels) {
    if (icu == icu_name) return std::string(whatwg);
  }
  return std::string(icu_name);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// How the converter meets a malformed sequence.
struct Mode {
  bool strict;
  bool gbk;
  bool failed = false;
};

void on_malformed(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                  UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  auto* mode = static_cast<Mode*>(const_cast<void*>(context));
  // The Encoding Standard's GBK decoder reads a lone 0x80 as the euro
  // sign, as Windows code page 936 does; ICU's gb18030 does not.
  if (mode->gbk && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) {
    *err = U_ZERO_ERROR;
    const UChar euro = 0x20AC;
    ucnv_cbToUWriteUChars(args, &euro, 1, 0, err);
    return;
  }
  if (mode->strict) {
    mode->failed = true;  // *err stays set: the conversion stops here
    return;
  }
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

bool is_seven_bit(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::optional<std::string> convert(std::string_view bytes, std::string_view encoding, bool strict) {
  const std::string name = icu_converter(encoding);
  // A 7-bit encoding: any other byte is malformed, whatever a converter
  // would make of it. (The substring search relies on this.)
  if (encoding == kIso2022Jp && strict && !is_seven_bit(bytes)) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err)) return std::nullopt;
  Mode mode{strict, name == icu_converter(kGbk)};
  ucnv_setToUCallBack(conv.get(), on_malformed, &mode, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  // Mostly one UTF-16 unit per byte or fewer; the buffer grows where an
  // encoding gives more.
  std::u16string units(bytes.size() + 16, u'\0');
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  size_t used = 0;
  for (;;) {
    UChar* const begin = reinterpret_cast<UChar*>(units.data());
    UChar* target = begin + used;
    ucnv_toUnicode(conv.get(), &target, begin + units.size(), &source, source_end, nullptr, true, &err);
    used = static_cast<size_t>(target - begin);
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
    err = U_ZERO_ERROR;
    units.resize(units.size() * 2);
  }
  if (mode.failed || U_FAILURE(err)) return std::nullopt;
  units.resize(used);

  std::string out;
  int32_t length = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(units.data()),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, reinterpret_cast<const UChar*>(units.data()),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  return out;
}

// GBK's two-byte form: a lead 0x81..0xFE and a trail 0x40..0xFE but 0x7F.
// (A lead followed by a digit starts one of gb18030's four-byte forms.)
bool holds_gbk_pair(std::string_view bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x81 || lead == 0xFF) continue;
    const auto trail = static_cast<unsigned char>(bytes[i + 1]);
    if (trail >= 0x30 && trail <= 0x39) {
      i += 3;
      continue;
    }
    if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) return true;
    ++i;
  }
  return false;
}

struct DetectorCloser {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

}  // namespace

std::string detect_legacy_encoding(std::string_view bytes) {
  if (holds_gbk_pair(bytes) && decode_strict(bytes, kGbk)) return std::string(kGbk);
  constexpr std::string_view kFallback = "windows-1252";
  // One detector per thread, made once: its recognizers for answers that
  // are passed over anyway are switched off, which spares their scans.
  thread_local const std::unique_ptr<UCharsetDetector, DetectorCloser> detector = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCharsetDetector* d = ucsdet_open(&err);
    if (U_FAILURE(err)) return std::unique_ptr<UCharsetDetector, DetectorCloser>();
    for (std::string_view no : kNoGuess) {
      UErrorCode off = U_ZERO_ERROR;
      ucsdet_setDetectableCharset(d, std::string(no).c_str(), false, &off);
    }
    return std::unique_ptr<UCharsetDetector, DetectorCloser>(d);
  }();
  if (!detector) return std::string(kFallback);
  UErrorCode err = U_ZERO_ERROR;
  // ICU takes an int32 length; a file the search reads is at most 10 MiB.
  const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  ucsdet_setText(detector.get(), bytes.data(), length, &err);
  int32_t count = 0;
  const UCharsetMatch* const* matches = ucsdet_detectAll(detector.get(), &count, &err);
  if (U_FAILURE(err)) return std::string(kFallback);
  // Most confident first.
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode name_err = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &name_err);
    if (U_FAILURE(name_err) || name == nullptr) continue;
    if (auto guess = whatwg_guess(name)) return std::move(*guess);
  }
  return std::string(kFallback);
}

std::optional<std::string> decode_strict(std::string_view bytes, std::string_view encoding) {
  if (encoding == kUtf8) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return convert(bytes, encoding, true);
}

std::string decode_replacing(std::string_view bytes, std::string_view encoding) {
  if (encoding == kUtf8) return lossy_utf8(bytes);
  if (auto text = convert(bytes, encoding, false)) return std::move(*text);
  // No decoder: every byte is malformed.
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) out += "\xEF\xBF\xBD";
  return out;
}

std::string_view decode_text(std::string_view bytes, const EncodingDetector& detect, std::string& storage) {
  std::string_view mark;
  std::string_view body = bytes;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    mark = kUtf8;
    body.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    mark = kUtf16Le;
    body.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    mark = kUtf16Be;
    body.remove_prefix(2);
  }
  if (mark.empty() || mark == kUtf8) {
    if (is_valid_utf8(body)) return body;
  } else if (auto text = decode_strict(body, mark)) {
    storage = std::move(*text);
    return storage;
  }
  // With a mark the guess could only name the mark's encoding again, which
  // failed already; without one it gets its try.
  if (mark.empty()) {
    if (auto text = decode_strict(bytes, detect(bytes))) {
      storage = std::move(*text);
      return storage;
    }
  }
  storage = decode_replacing(body, mark.empty() ? kGbk : mark);
  return storage;
}

namespace {

// Calls `take(number, line)` for each line until it answers true.
template <class Take>
void for_each_line(std::string_view text, Take take) {
  uint64_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (take(++number, line)) return;
    at = end + 1;
  }
}

bool is_ascii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// The text of line `number` (from 1).
std::string_view line_at(std::string_view text, uint64_t number) {
  std::string_view found;
  for_each_line(text, [&](uint64_t n, std::string_view line) {
    if (n != number) return false;
    found = line;
    return true;
  });
  return found;
}

// A needle that only ASCII letters can spell after lower-casing: no
// character outside ASCII lower-cases to an ASCII one except KELVIN SIGN
// (to "k") and CAPITAL I WITH DOT ABOVE (to "i" and a combining dot).
bool ascii_spelled(std::string_view needle) {
  return is_ascii(needle) && needle.find_first_of("ik") == std::string_view::npos;
}

bool holds_kelvin_or_dotted_i(std::string_view text) {
  return memmem(text.data(), text.size(), "\xE2\x84\xAA", 3) != nullptr ||
         memmem(text.data(), text.size(), "\xC4\xB0", 2) != nullptr;
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Where `needle` (ASCII, lower case) first stands in `text` with ASCII
// letters compared regardless of case; npos when nowhere. Sixteen places
// at a time are screened by the needle's first and last byte (a letter's
// case bit masked), and only those places are compared in full.
size_t find_ascii_folded(std::string_view text, std::string_view needle) {
  const size_t m = needle.size();
  const size_t n = text.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  const auto case_bit = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const auto same_rest = [&](size_t at) {
    for (size_t k = 1; k + 1 < m; ++k) {
      if (fold_ascii(text[at + k]) != needle[k]) return false;
    }
    return true;
  };
  const char first = needle[0], last = needle[m - 1];
  const char first_bit = case_bit(first), last_bit = case_bit(last);
  size_t at = 0;
#ifdef __SSE2__
  const __m128i v_first = _mm_set1_epi8(first), v_last = _mm_set1_epi8(last);
  const __m128i v_first_bit = _mm_set1_epi8(first_bit), v_last_bit = _mm_set1_epi8(last_bit);
  for (; at + m - 1 + 16 <= n; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + m - 1));
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, v_first_bit), v_first),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, v_last_bit), v_last));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (same_rest(place)) return place;
    }
  }
#endif
  for (; at + m <= n; ++at) {
    if ((text[at] | first_bit) == first && (text[at + m - 1] | last_bit) == last && same_rest(at)) return at;
  }
  return std::string_view::npos;
}

// The characters a text's lower case can show only where the text has
// them itself: not changed by lower-casing, and no part of another
// character's lower case (every lower-case letter with a capital is, and
// the final sigma, which only context makes).
const icu::UnicodeSet& lower_case_targets() {
  static const icu::UnicodeSet* const targets = [] {
    UErrorCode err = U_ZERO_ERROR;
    const icu::UnicodeSet changing(icu::UnicodeString(u"[:Changes_When_Lowercased:]"), err);
    auto* set = new icu::UnicodeSet(changing);
    for (int32_t r = 0; r < changing.getRangeCount(); ++r) {
      for (UChar32 c = changing.getRangeStart(r); c <= changing.getRangeEnd(r); ++c) {
        icu::UnicodeString lower(c);
        lower.toLower(icu::Locale::getRoot());
        set->addAll(lower);
      }
    }
    set->add(0x03C2);
    set->freeze();
    return set;
  }();
  return *targets;
}

// The needle's longest run of such characters: every line whose lower
// case holds the needle holds this run as it stands.
std::string_view longest_fixed_run(std::string_view needle) {
  const icu::UnicodeSet& targets = lower_case_targets();
  std::string_view best;
  size_t run_start = 0;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(needle.size());
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(needle.data()), i, n, c);
    if (c < 0 || targets.contains(c)) {
      if (static_cast<size_t>(at) - run_start > best.size()) best = needle.substr(run_start, at - run_start);
      run_start = static_cast<size_t>(i);
    }
  }
  if (needle.size() - run_start > best.size()) best = needle.substr(run_start);
  return best;
}

// The substring test, which gives the number of the first line whose lower
// case holds the needle. Lower-casing maps a line feed to itself and
// nothing else to one, and no case mapping looks past a line feed (it is
// neither cased nor case-ignorable), so the lower case of the text is its
// lines' lower cases joined by line feeds, and a needle without line ends
// is found in a line exactly when it is found in the text. Where only
// ASCII letters can spell the needle, the text is searched as it stands
// with letter case folded; where part of the needle must stand in the text
// as it is, only the lines holding that part are lower-cased; else the
// whole text is, and the line is told by the line feeds before the match.
std::optional<uint64_t> needle_line(std::string_view text, std::string_view needle) {
  const auto lines_before = [&](std::string_view in, size_t at) {
    return static_cast<uint64_t>(std::count(in.begin(), in.begin() + static_cast<ptrdiff_t>(at), '\n'));
  };
  if (is_ascii(needle) && (ascii_spelled(needle) || !holds_kelvin_or_dotted_i(text))) {
    const size_t at = find_ascii_folded(text, needle);
    if (at == std::string_view::npos) return std::nullopt;
    return 1 + lines_before(text, at);
  }
  if (is_ascii(text)) return std::nullopt;  // a needle beyond ASCII cannot be in it
  if (const std::string_view run = longest_fixed_run(needle); !run.empty()) {
    uint64_t number = 1;
    size_t counted = 0;  // the line feeds before here are in `number`
    size_t from = 0;
    while (from < text.size()) {
      const size_t at = text.find(run, from);
      if (at == std::string_view::npos) return std::nullopt;
      size_t start = text.rfind('\n', at);
      start = start == std::string_view::npos ? 0 : start + 1;
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      number += lines_before(text.substr(counted), start - counted);
      counted = start;
      if (to_lower_full(text.substr(start, end - start)).find(needle) != std::string::npos) return number;
      from = end + 1;
    }
    return std::nullopt;
  }
  thread_local std::string lowered;
  lowered = to_lower_full(text);
  const void* hit = memmem(lowered.data(), lowered.size(), needle.data(), needle.size());
  std::optional<uint64_t> number;
  if (hit != nullptr)
    number = 1 + lines_before(lowered, static_cast<size_t>(static_cast<const char*>(hit) - lowered.data()));
  // A big buffer is not kept for the rest of the search.
  if (lowered.capacity() > (size_t{1} << 20)) std::string().swap(lowered);
  return number;
}

// Whether bytes that do not hold an ASCII needle could still show it once
// decoded and lower-cased: only through a KELVIN SIGN in place of a "k",
// or a CAPITAL I WITH DOT ABOVE as the needle's final "i" (its lower case
// puts a combining dot after the "i", which no further ASCII letter of
// the needle can follow). Every other letter stands for an ASCII byte,
// next to its neighbours: so each run of the needle between its "k"s
// (a final "i" left off) must be found in the raw bytes.
bool raw_may_hold(std::string_view bytes, std::string_view needle) {
  if (needle.ends_with('i')) needle.remove_suffix(1);
  size_t at = 0;
  while (at <= needle.size()) {
    size_t end = needle.find('k', at);
    if (end == std::string_view::npos) end = needle.size();
    const std::string_view run = needle.substr(at, end - at);
    if (!run.empty() && find_ascii_folded(bytes, run) == std::string_view::npos) return false;
    at = end + 1;
  }
  return true;
}

bool holds_line_end(std::string_view needle) { return needle.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<MatchLine> first_matching_line(std::string_view text, const ContentMatcher& matcher) {
  std::optional<MatchLine> found;
  const auto report = [&](uint64_t number, std::string_view line) {
    found = MatchLine{number, match_line_text(line)};
    return true;
  };
  if (matcher.expression != nullptr) {
    for_each_line(text, [&](uint64_t number, std::string_view line) {
      return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *matcher.expression) &&
             report(number, line);
    });
  } else if (!holds_line_end(matcher.needle)) {
    if (const auto number = needle_line(text, matcher.needle)) report(*number, line_at(text, *number));
  } else {
    // A needle holding a line end: only a lone carriage return inside a
    // line can match, so line by line.
    for_each_line(text, [&](uint64_t number, std::string_view line) {
      return to_lower_full(line).find(matcher.needle) != std::string::npos && report(number, line);
    });
  }
  return found;
}

std::optional<MatchLine> match_content(std::string_view bytes, const ContentMatcher& matcher,
                                       const EncodingDetector& detect) {
  // Every decoding that can meet these bytes gives ASCII characters only
  // for ASCII bytes, in their order with nothing between: UTF-16 text with
  // ASCII in it holds zero bytes and is never searched, and the one
  // decoder whose escapes change what ASCII bytes mean (ISO-2022-JP) takes
  // 7-bit bytes only, which are UTF-8 already and never reach it. So an
  // ASCII needle that the raw bytes cannot show (raw_may_hold) is in no
  // decoding of them: the file is passed over without decoding or asking
  // the detector.
  const std::string_view needle = matcher.needle;
  if (matcher.expression == nullptr && is_ascii(needle) && !holds_line_end(needle) && !raw_may_hold(bytes, needle)) {
    return std::nullopt;
  }
  thread_local std::string decoded;
  const std::string_view text = decode_text(bytes, detect, decoded);
  std::optional<MatchLine> line = first_matching_line(text, matcher);
  if (decoded.capacity() > (size_t{1} << 20)) std::string().swap(decoded);
  return line;
}

std::string match_line_text(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  size_t chars = 0;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Every character starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMatchLineChars) return append_ellipsis(std::string(trimmed.substr(0, i)));
  }
  return std::string(trimmed);
}

std::string append_ellipsis(std::string text) {
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace ordalis
