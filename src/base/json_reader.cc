#include "base/json_reader.h"

#include <cstdint>
#include <cstring>

#include "base/json_scan.h"
#include "base/text.h"

namespace ordalis {

namespace {

// Whether any of the eight bytes of `w` ends plain ASCII text inside a
// string: a control character, '"', '\\' or a byte of a multi-byte
// sequence. Exact for every byte value.
bool word_is_special(uint64_t w) { return word_has_high_byte(w) || json_word_needs_escape(w); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a number; -1 when there are not four.
int32_t hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    n = n * 16 + d;
  }
  return n;
}

// One pass over the whole text with nlohmann's grammar; no tree, no
// recursion (a deep text needs one byte per level).
class Checker {
 public:
  explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run(std::vector<std::pair<std::string, JsonValueText>>& members);

 private:
  bool string();
  bool escape();
  bool multibyte();
  bool number();
  bool literal(std::string_view word);
  bool key(bool keep);

  const char* p_;
  const char* end_;
  std::string key_;
};

bool Checker::string() {
  ++p_;  // the opening quote
  for (;;) {
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, sizeof w);
      if (word_is_special(w)) break;
      p_ += 8;
    }
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (!escape()) return false;
    } else if (c < 0x80) {
      ++p_;
    } else if (!multibyte()) {
      return false;
    }
  }
}

bool Checker::escape() {
  if (end_ - p_ < 2) return false;
  switch (p_[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': p_ += 2; return true;
    case 'u': break;
    default: return false;
  }
  const int32_t first = hex4(p_ + 2, end_);
  if (first < 0) return false;
  p_ += 6;
  if (first >= 0xDC00 && first <= 0xDFFF) return false;
  if (first < 0xD800 || first > 0xDBFF) return true;
  // A high surrogate holds only with a low one escaped right after it.
  if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
  const int32_t second = hex4(p_ + 2, end_);
  if (second < 0xDC00 || second > 0xDFFF) return false;
  p_ += 6;
  return true;
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool Checker::multibyte() {
  const ptrdiff_t length = utf8_sequence_at(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
  if (length < 2) return false;
  p_ += length;
  return true;
}

bool Checker::number() {
  const char* start = p_;
  bool plain_integer = true;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return false;
  }
  const auto digits = [&] {
    const char* from = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from;
  };
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    plain_integer = false;
    if (!digits()) return false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    plain_integer = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return false;
  }
  // Up to 19 digits always fit (in a 64-bit integer or a double); a
  // longer one or a float can be out of a double's range, which the tree's
  // reader refuses: it is asked itself, for these few.
  if (plain_integer && p_ - start <= 20) return true;
  return !json::parse(std::string_view(start, static_cast<size_t>(p_ - start)), nullptr, false).is_discarded();
}

bool Checker::literal(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

// A member's key and its colon; `keep`: decoded into key_.
bool Checker::key(bool keep) {
  p_ = skip_json_space(p_, end_);
  if (p_ == end_ || *p_ != '"') return false;
  const char* start = p_;
  if (!string()) return false;
  if (keep) key_ = JsonValueText(std::string_view(start, static_cast<size_t>(p_ - start))).string();
  p_ = skip_json_space(p_, end_);
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  return true;
}

bool Checker::run(std::vector<std::pair<std::string, JsonValueText>>& members) {
  // The byte-order mark is allowed at the very start only.
  if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
    if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF) {
      return false;
    }
    p_ += 3;
  }
  std::vector<char> open;  // the closing bracket of each open container
  const auto in_top_object = [&] { return open.size() == 1 && open[0] == '}'; };
  const char* member_start = nullptr;
  for (;;) {
    // A value is due.
    p_ = skip_json_space(p_, end_);
    if (p_ == end_) return false;
    if (in_top_object()) member_start = p_;
    bool opened = false;
    switch (*p_) {
      case '{':
      case '[': {
        const char close = *p_ == '{' ? '}' : ']';
        ++p_;
        p_ = skip_json_space(p_, end_);
        if (p_ != end_ && *p_ == close) {
          ++p_;
          break;
        }
        open.push_back(close);
        if (close == '}' && !key(in_top_object())) return false;
        opened = true;
        break;
      }
      case '"':
        if (!string()) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return false;
        if (!number()) return false;
    }
    if (opened) continue;
    // A value is complete: close what it completes, up to the next value.
    for (;;) {
      if (in_top_object()) {
        members.emplace_back(std::move(key_),
                             JsonValueText(std::string_view(member_start, static_cast<size_t>(p_ - member_start))));
      }
      p_ = skip_json_space(p_, end_);
      if (open.empty()) {
        // The tree's reader takes a NUL byte for the end of the text.
        return p_ == end_ || *p_ == '\0';
      }
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        if (open.back() == '}' && !key(in_top_object())) return false;
        break;
      }
      if (*p_ != open.back()) return false;
      // A closed container is a value complete in its turn.
      ++p_;
      open.pop_back();
    }
  }
}

// Trusted text only: a checked text or one this program wrote, where no
// value runs past the end. Should one, it ends with the text.
const char* value_end(const char* p, const char* end) {
  const char* after = skip_json_value(p, end);
  return after == nullptr ? end : after;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string JsonValueText::string() const {
  std::string_view body = text_.substr(1, text_.size() - 2);
  const void* first = std::memchr(body.data(), '\\', body.size());
  if (first == nullptr) return std::string(body);
  std::string out;
  out.reserve(body.size());
  const char* p = body.data();
  const char* end = body.data() + body.size();
  while (p != end) {
    const auto* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (slash == nullptr) {
      out.append(p, end);
      break;
    }
    out.append(p, slash);
    p = slash + 2;
    switch (slash[1]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = static_cast<uint32_t>(hex4(p, end));
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<uint32_t>(hex4(p + 2, end));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out += slash[1];  // '"', '\\', '/'
    }
  }
  return out;
}

json JsonValueText::tree() const { return json::parse(text_, nullptr, false); }

JsonValueText::Elements::Elements(std::string_view array_text)
    : at_(array_text.data() + 1), end_(array_text.data() + array_text.size()) {}

bool JsonValueText::Elements::next(JsonValueText& element) {
  at_ = skip_json_space(at_, end_);
  if (at_ == end_ || *at_ == ']') {
    at_ = end_;
    return false;
  }
  const char* start = at_;
  at_ = value_end(at_, end_);
  element = JsonValueText(std::string_view(start, static_cast<size_t>(at_ - start)));
  at_ = skip_json_space(at_, end_);
  if (at_ != end_ && *at_ == ',') ++at_;
  return true;
}

std::optional<JsonArgsText> JsonArgsText::check(std::string_view text) {
  JsonArgsText out;
  if (!Checker(text).run(out.members_)) return std::nullopt;
  return out;
}

std::optional<JsonValueText> JsonArgsText::member(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

std::optional<JsonValueText> find_top_level_member(std::string_view text, std::string_view key) {
  const char* p = skip_json_space(text.data(), text.data() + text.size());
  const char* end = text.data() + text.size();
  if (p == end || *p != '{') return std::nullopt;
  ++p;
  for (;;) {
    p = skip_json_space(p, end);
    if (p == end || *p != '"') return std::nullopt;
    const char* key_start = p;
    p = value_end(p, end);
    const JsonValueText name(std::string_view(key_start, static_cast<size_t>(p - key_start)));
    p = skip_json_space(p, end);
    if (p == end || *p != ':') return std::nullopt;
    p = skip_json_space(p + 1, end);
    const char* value_start = p;
    p = value_end(p, end);
    if (name.string() == key) return JsonValueText(std::string_view(value_start, static_cast<size_t>(p - value_start)));
    p = skip_json_space(p, end);
    if (p == end || *p != ',') return std::nullopt;
    ++p;
  }
}

}  // namespace ordalis
