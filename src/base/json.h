#pragma once
// JSON vocabulary. nlohmann::json keeps object keys in a std::map, so every
// object we write carries its keys in byte-wise sorted order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ordalis {

using json = nlohmann::json;

// The JSON text of a value: compact, keys sorted, UTF-8 as is.
std::string to_json_text(const json& value);

// Whether any of the eight bytes of `w` must be escaped in a JSON string:
// a control character, '"' or '\\'. Exact for every byte value.
inline bool json_word_needs_escape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'))) != 0;
}
// Whether any of the eight bytes of `w` is not plain ASCII (0x80 and up).
inline bool word_has_high_byte(uint64_t w) { return (w & 0x8080808080808080) != 0; }

// Whether `text` is plain ASCII that a JSON string holds as it is: no
// byte from 0x80 on, no control character, '"' or '\\'. Tested eight
// bytes at a time.
bool is_plain_json_ascii(std::string_view text);

// Appends `text` (valid UTF-8) as a JSON string, escaped as to_json_text
// does: for results written straight to text without a tree.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotation marks around it: the body of a JSON
// string, for text that is written into one piece by piece.
void append_json_escaped(std::string& out, std::string_view text);

// How a refusal text describes a value that was found:
//   null, boolean `true`, integer `-1`, floating point `10.0`,
//   string "a\"b", sequence, map.
std::string describe_json_value(const json& value);

// The shortest decimal form that reads back as the same double, written
// without an exponent and always with a decimal point: 10.0, 2.5, 1000.0.
std::string float_text(double value);

// The text in double quotes with quotes, backslashes and control characters
// written as backslash escapes (\", \\, \n, \t, \r, \0, \u{1b}).
std::string quoted_text(std::string_view text);

}  // namespace ordalis
