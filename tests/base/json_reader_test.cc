// The reader without a tree must accept exactly the texts nlohmann's parse
// accepts and read the same values out of them: checked on a table of
// hostile texts and on many thousand mutations of them.

#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ordalis {
namespace {

// What the reader makes of `text` against the tree of the same text.
void expect_same_as_tree(const std::string& text) {
  SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(text));
  const json tree = json::parse(text, nullptr, false);
  const std::optional<JsonArgsText> checked = JsonArgsText::check(text);
  ASSERT_EQ(checked.has_value(), !tree.is_discarded());
  if (!checked) return;
  if (!tree.is_object()) {
    EXPECT_FALSE(checked->member("a").has_value());
    EXPECT_FALSE(checked->member("").has_value());
    return;
  }
  for (const auto& [key, value] : tree.items()) {
    SCOPED_TRACE("key " + key);
    const std::optional<JsonValueText> member = checked->member(key);
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->tree(), value);
    EXPECT_EQ(member->is_string(), value.is_string());
    EXPECT_EQ(member->is_array(), value.is_array());
    if (value.is_string()) {
      EXPECT_EQ(member->string(), value.get<std::string>());
    }
    if (value.is_array()) {
      JsonValueText::Elements elements = member->elements();
      JsonValueText element;
      size_t i = 0;
      while (elements.next(element)) {
        ASSERT_LT(i, value.size());
        EXPECT_EQ(element.tree(), value[i]);
        if (value[i].is_string()) {
          EXPECT_EQ(element.string(), value[i].get<std::string>());
        }
        ++i;
      }
      EXPECT_EQ(i, value.size());
    }
  }
  EXPECT_FALSE(checked->member("no such key \x01").has_value());
}

const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {"",
                                                 " ",
                                                 "{",
                                                 "}",
                                                 "{}",
                                                 " {} ",
                                                 "[]",
                                                 "null",
                                                 "true",
                                                 "false",
                                                 "nul",
                                                 "tru",
                                                 "truex",
                                                 "0",
                                                 "-0",
                                                 "01",
                                                 "-",
                                                 "1.",
                                                 ".5",
                                                 "1e",
                                                 "1e+",
                                                 "1E-2",
                                                 "-1.5e300",
                                                 "1e308",
                                                 "1e309",
                                                 "-1e400",
                                                 "1e-400",
                                                 "123456789012345678901234567890",
                                                 std::string(400, '9'),
                                                 "18446744073709551615",
                                                 "18446744073709551616",
                                                 "-9223372036854775808",
                                                 "-9223372036854775809",
                                                 "\"\"",
                                                 "\"a",
                                                 "\"\\\"",
                                                 "\"\\/\"",
                                                 "\"\\x\"",
                                                 "\"\\u00e9\"",
                                                 "\"\\u00E9\"",
                                                 "\"\\u12\"",
                                                 "\"\\u12g4\"",
                                                 "\"\\ud83d\\ude00\"",
                                                 "\"\\ud83d\"",
                                                 "\"\\ude00\"",
                                                 "\"\\ud83dx\"",
                                                 "\"\\ud83d\\u0041\"",
                                                 "\"\\u0000\"",
                                                 std::string("\"a\0b\"", 5),
                                                 "\"tab\there\"",
                                                 "\"\x7f\"",
                                                 "\"\xc3\xa9\"",
                                                 "\"\xc3\"",
                                                 "\"\xc0\xaf\"",
                                                 "\"\xe0\x80\xaf\"",
                                                 "\"\xed\xa0\x80\"",
                                                 "\"\xf4\x90\x80\x80\"",
                                                 "\"\xf0\x9f\x98\x80\"",
                                                 "\"\xff\"",
                                                 "\"\x80\"",
                                                 "\xef\xbb\xbf{}",
                                                 "\xef\xbb{}",
                                                 "\xef{}",
                                                 " \xef\xbb\xbf{}",
                                                 std::string("{}\0junk", 7),
                                                 std::string("{}\0", 3),
                                                 std::string("\0", 1),
                                                 std::string("[1,\0]", 5),
                                                 "{} x",
                                                 "{},",
                                                 "{}{}",
                                                 "[1,]",
                                                 "[,1]",
                                                 "[1 2]",
                                                 "{\"a\"}",
                                                 "{\"a\":}",
                                                 "{\"a\" 1}",
                                                 "{\"a\":1,}",
                                                 "{,\"a\":1}",
                                                 "{a:1}",
                                                 "{'a':1}",
                                                 "{\"a\":1}",
                                                 "{\"a\":1,\"a\":2}",
                                                 "{\"a\":[1],\"a\":\"x\"}",
                                                 "{\"a\\u0062\":1,\"ab\":2}",
                                                 "{\"\":0}",
                                                 "{\"paths\":[\"/a\",\"b\\\\c\",\"\\n\",\"\xe6\x96\x87\"]}",
                                                 "{\"paths\":[\"a\",1,null,[\"b\"],{\"c\":\"d\"}]}",
                                                 "{\"paths\":[ ]}",
                                                 "{\"paths\" : [ \"a\" , \"b\" ] }",
                                                 "{\"paths\":\"a\"}",
                                                 "{\"o\":{\"paths\":[1]},\"paths\":[\"x\"]}",
                                                 "{\"a\":{\"b\":{\"c\":[[[{}]]]}}}",
                                                 "{\"a\":[[],[[]],{}]}",
                                                 "{\"a\":\"\\\\\",\"b\":\"\\\\\\\"\"}",
                                                 "{\"a\":\"]\",\"b\":\"}\",\"c\":\",\"}",
                                                 "\t\r\n{\"a\":1}\n",
                                                 "{\"a\":1}\f",
                                                 "{\"a\":1\v}",
                                                 "{\"a\":TRUE}",
                                                 "{\"a\":-}",
                                                 "{\"a\":--1}",
                                                 "{\"a\":+1}",
                                                 "{\"a\":0x10}",
                                                 "{\"a\":1e5,\"b\":1.25,\"c\":-0.0}",
                                                 std::string(300, '[') + std::string(300, ']'),
                                                 std::string(300, '[') + std::string(299, ']'),
                                                 "[\"a\"]",
                                                 "[{\"a\":1}]"};
  return texts;
}

TEST(JsonArgsText, ReadsWhatTheTreeReadsOnHostileTexts) {
  for (const std::string& text : hostile_texts()) expect_same_as_tree(text);
}

// Bytes flipped, dropped, doubled and spliced in at random places of the
// table's texts and of a typical call: whatever comes of it, the reader
// and the tree agree.
TEST(JsonArgsText, ReadsWhatTheTreeReadsOnMutatedTexts) {
  std::vector<std::string> seeds = hostile_texts();
  seeds.push_back(R"({"algo":"blake3","paths":["/home/u/a.txt","/home/u/\u00e9 \"q\"\\b","x\ny"],"n":12})");
  seeds.push_back("{\"plan\":[{\"from\":\"/a\",\"to\":\"/b\",\"n\":1.5e3}],\"dry\":false,\"x\":null}");
  const std::string alphabet =
      std::string("{}[]\",:\\/ u0123456789abcdefABCDEFtrnl-+.eE\t\n\x7f\xc3\xa9\xed\xf0\xef\xbb\xbf") +
      std::string(1, '\0');
  std::mt19937 rng(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 2:
          if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
          break;
        default:
          if (at < text.size()) text.insert(at, text.substr(at, 1 + rng() % 6));
      }
    }
    expect_same_as_tree(text);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(FindTopLevelMember, SkipsValuesToTheKey) {
  const std::string payload =
      R"({"current":"a\"jobId\":\"j9","done":3,"nested":{"jobId":"j8"},"rows":[{"jobId":"j7"},"]}"],"jobId":"j12"})";
  const auto found = find_top_level_member(payload, "jobId");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->string(), "j12");
  EXPECT_EQ(find_top_level_member(payload, "done")->text(), "3");
  EXPECT_EQ(find_top_level_member(payload, "nested")->tree(), json::parse(R"({"jobId":"j8"})"));
  EXPECT_FALSE(find_top_level_member(payload, "missing").has_value());
  EXPECT_FALSE(find_top_level_member("[\"jobId\"]", "jobId").has_value());
  EXPECT_FALSE(find_top_level_member("{}", "jobId").has_value());
}

}  // namespace
}  // namespace ordalis
