#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

namespace ordalis {
namespace {

TEST(LossyUtf8, ReplacesEachBadSequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart: one U+FFFD.
      {"x\xE6\x96", "x\xEF\xBF\xBD"},
      // An overlong encoding: each byte is its own ill-formed sequence.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

TEST(TrimWhiteSpace, UsesTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("  a b  "), "a b");
  EXPECT_EQ(trim_white_space("\u3000\u00A0名\u2029\u0085"), "名");
  EXPECT_EQ(trim_white_space("\t\n\v\f\r "), "");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");
}

TEST(CaseMapping, IsFullAndRootLocale) {
  EXPECT_EQ(to_lower_full("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  // Final sigma, and the Turkish dotted capital I without a Turkish locale.
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower_full("İ"), "i\u0307");
  EXPECT_EQ(to_lower_full("ÀÉ"), "àé");
}

TEST(DescribeJsonValue, NamesWhatWasFound) {
  const struct {
    std::string json_text, description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"10.0", "floating point `10.0`"},
      {"2.5", "floating point `2.5`"},
      {"1e3", "floating point `1000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0.5", "floating point `-0.5`"},
      {"0.1", "floating point `0.1`"},
      {"\"3\"", "string \"3\""},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_json_value(json::parse(c.json_text)), c.description) << c.json_text;
  }
}

TEST(JsonText, SortsKeysBytewise) {
  json value = {{"ok", 1}, {"failed", json::array()}, {"Z", 0}, {"é", 2}};
  EXPECT_EQ(to_json_text(value), R"({"Z":0,"failed":[],"ok":1,"é":2})");
}

}  // namespace
}  // namespace ordalis
