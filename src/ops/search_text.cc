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
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/thread_cache.h"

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

struct DetectorCloser {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

// One detector per thread, made once; null when ICU cannot make one.
struct Detector {
  std::unique_ptr<UCharsetDetector, DetectorCloser> open = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCharsetDetector* d = ucsdet_open(&err);
    return std::unique_ptr<UCharsetDetector, DetectorCloser>(U_FAILURE(err) ? nullptr : d);
  }();
};

// Each thread's texts of the last file it looked at, kept for the next.
struct Lowered {
  std::string text;
};
struct Decoded {
  std::string text;
};

struct Guess {
  std::string name;  // the WHATWG name
  int32_t confidence;
};

// What the detector is shown of a long text: a window from a little before
// where the text first leaves ASCII (a single-byte text's words are told
// by their letters), ending after a byte below 0x30, which no encoding it
// weighs uses inside a character. Its verdicts settle within a few hundred
// bytes, while what it costs grows with what it is shown: a whole text
// would cost several times what reading and decoding it does.
constexpr size_t kSampleBytes = 512;

std::string_view detector_sample(std::string_view bytes) {
  if (bytes.size() <= kSampleBytes) return bytes;
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  // Everything before the first byte beyond ASCII is ASCII: any place up
  // to it starts a character.
  const auto first = static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), high) - bytes.begin());
  const size_t start = std::min(first > kSampleBytes / 4 ? first - kSampleBytes / 4 : 0, bytes.size() - kSampleBytes);
  std::string_view sample = bytes.substr(start, kSampleBytes);
  if (start + sample.size() < bytes.size()) {
    size_t end = sample.size();
    while (end > 0 && static_cast<unsigned char>(sample[end - 1]) >= 0x30) --end;
    if (end > 0) sample = sample.substr(0, end);
  }
  return sample;
}

// ICU's guesses that name a legacy encoding, most confident first.
std::vector<Guess> detector_guesses(std::string_view bytes) {
  // One detector per thread, made once. (Switching its recognizers off
  // would spare nothing: it runs them all whatever it is told.)
  const std::unique_ptr<UCharsetDetector, DetectorCloser>& detector = platform::thread_cache<Detector>().open;
  std::vector<Guess> guesses;
  if (!detector) return guesses;
  UErrorCode err = U_ZERO_ERROR;
  const std::string_view sample = detector_sample(bytes);
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &err);
  int32_t count = 0;
  const UCharsetMatch* const* matches = ucsdet_detectAll(detector.get(), &count, &err);
  if (U_FAILURE(err)) return guesses;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode match_err = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &match_err);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &match_err);
    if (U_FAILURE(match_err) || name == nullptr) continue;
    if (auto guess = whatwg_guess(name)) guesses.push_back({std::move(*guess), confidence});
  }
  return guesses;
}

// What ICU's multi-byte recognizers answer for bytes they cannot rule out
// but that give their statistics nothing to go on: ten double-byte
// characters or fewer, or none of the ones they count as common.
constexpr int32_t kNoEvidence = 10;

// The East Asian encodings the detector names.
enum class Cjk { kGbk, kShiftJis, kEucJp, kEucKr, kBig5 };

std::optional<Cjk> cjk_kind(std::string_view whatwg) {
  constexpr std::pair<std::string_view, Cjk> kKinds[] = {
      {kGbk, Cjk::kGbk},       {"gb18030", Cjk::kGbk},  {"Shift_JIS", Cjk::kShiftJis},
      {"EUC-JP", Cjk::kEucJp}, {"EUC-KR", Cjk::kEucKr}, {"Big5", Cjk::kBig5},
  };
  for (const auto& [name, kind] : kKinds) {
    if (name == whatwg) return kind;
  }
  return std::nullopt;
}

bool in(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }
bool ascii_letter(unsigned c) { return in(c | 0x20, 'a', 'z'); }

// One character beyond ASCII, as an encoding reads it at a lead byte.
struct CjkChar {
  size_t length = 0;  // 0: the bytes break the encoding's form here
  // In the rows everyday text of the language keeps to: the punctuation,
  // the full-width forms and the letters of the national standard (GB
  // 2312's hanzi, JIS X 0208's kana and kanji, KS X 1001's hangul, Big5's
  // frequent hanzi), not its rarer rows (GB 2312's kana, KS X 1001's
  // hanja and jamo), the vendors' extensions, user-defined rows or
  // half-width katakana.
  bool everyday = false;
};

CjkChar cjk_char(Cjk kind, unsigned b, unsigned t, unsigned t2, unsigned t3) {
  switch (kind) {
    case Cjk::kGbk:
      if (b == 0x80) return {1, false};  // the euro sign
      if (b == 0xFF) return {};
      if (in(t, 0x30, 0x39)) return {in(t2, 0x81, 0xFE) && in(t3, 0x30, 0x39) ? 4u : 0u, false};
      if (!in(t, 0x40, 0xFE) || t == 0x7F) return {};
      return {2, (in(b, 0xA1, 0xA3) || in(b, 0xB0, 0xF7)) && t >= 0xA1};
    case Cjk::kShiftJis:
      if (in(b, 0xA1, 0xDF)) return {1, false};
      if (!(in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) || !in(t, 0x40, 0xFC) || t == 0x7F) return {};
      return {2, in(b, 0x81, 0x83) || in(b, 0x88, 0x9F) || in(b, 0xE0, 0xEA)};
    case Cjk::kEucJp:
      if (b == 0x8E) return {in(t, 0xA1, 0xDF) ? 2u : 0u, false};
      if (b == 0x8F) return {in(t, 0xA1, 0xFE) && in(t2, 0xA1, 0xFE) ? 3u : 0u, false};  // JIS X 0212
      if (!in(b, 0xA1, 0xFE) || !in(t, 0xA1, 0xFE)) return {};
      return {2, in(b, 0xA1, 0xA5) || in(b, 0xB0, 0xF4)};
    case Cjk::kEucKr:
      if (!in(b, 0x81, 0xFE) || !(in(t, 0x41, 0x5A) || in(t, 0x61, 0x7A) || in(t, 0x81, 0xFE))) return {};
      return {2, (in(b, 0xA1, 0xA3) || in(b, 0xB0, 0xC8)) && t >= 0xA1};
    case Cjk::kBig5: {
      if (!in(b, 0x81, 0xFE) || !(in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE))) return {};
      const unsigned code = b << 8 | t;
      return {2, in(code, 0xA140, 0xA3BF) || in(code, 0xA440, 0xC67E)};
    }
  }
  return {};
}

// How many characters beyond ASCII the bytes hold in an encoding, and how
// many of those are everyday ones.
struct CjkShare {
  size_t chars = 0;
  size_t everyday = 0;
  // More than half of them.
  bool most() const { return 2 * everyday > chars; }
  bool operator>(const CjkShare& o) const { return everyday * o.chars > o.everyday * chars; }
};

// How far the characters are counted: far enough to tell, and no further,
// so that a long file costs no more than one of this size.
constexpr size_t kShareBytes = 64 << 10;

// nullopt where the bytes break the encoding's form.
std::optional<CjkShare> cjk_share(std::string_view bytes, Cjk kind) {
  const auto at = [&](size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  CjkShare share;
  bool after_letter = false;
  for (size_t i = 0; i < std::min(bytes.size(), kShareBytes);) {
    const unsigned b = at(i);
    if (b < 0x80) {
      after_letter = ascii_letter(b);
      ++i;
      continue;
    }
    const unsigned t = at(i + 1);
    const CjkChar c = cjk_char(kind, b, t, at(i + 2), at(i + 3));
    if (c.length == 0) return std::nullopt;
    ++share.chars;
    // Between two ASCII letters, the bytes are far likelier an accented
    // letter inside a word of a single-byte text and the letter after it.
    if (c.everyday && !(c.length == 2 && after_letter && ascii_letter(t))) ++share.everyday;
    after_letter = false;
    i += c.length;
  }
  return share;
}

}  // namespace

std::string detect_legacy_encoding(std::string_view bytes) {
  const std::vector<Guess> guesses = detector_guesses(bytes);
  if (guesses.empty()) return "windows-1252";
  int32_t cjk_confidence = 0;
  for (const Guess& g : guesses) {
    if (cjk_kind(g.name)) cjk_confidence = std::max(cjk_confidence, g.confidence);
  }
  if (cjk_confidence > kNoEvidence) return guesses.front().name;
  // No evidence for any East Asian encoding: the text is short, or it is
  // in a single-byte one. The detector's single-byte guesses then come
  // from the ASCII words around the bytes in question, and short GBK,
  // Shift_JIS and Big5 texts alike get a Western one. The characters
  // decide: of the East Asian guesses the detector could not rule out,
  // the one with the largest share of everyday characters, when more
  // than half are, GBK first among equals (a short text that every
  // reading leaves plausible is most likely Chinese here).
  struct Candidate {
    std::string_view name;
    Cjk kind;
    CjkShare share;
  };
  std::vector<Candidate> candidates;
  for (const Guess& g : guesses) {
    const std::optional<Cjk> kind = cjk_kind(g.name);
    if (!kind) continue;
    const std::optional<CjkShare> share = cjk_share(bytes, *kind);
    if (share && share->most()) candidates.push_back({*kind == Cjk::kGbk ? kGbk : g.name, *kind, *share});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.share > b.share || b.share > a.share) return a.share > b.share;
    return a.kind == Cjk::kGbk && b.kind != Cjk::kGbk;
  });
  for (const Candidate& c : candidates) {
    if (decode_strict(bytes, c.name)) return std::string(c.name);
  }
  return guesses.front().name;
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
  std::string& lowered = platform::thread_cache<Lowered>().text;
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
  std::string& decoded = platform::thread_cache<Decoded>().text;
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
