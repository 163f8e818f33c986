#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/json.h"

namespace ordalis {
namespace {

// What the page receives must not depend on which of the two writers made
// it.
TEST(JsonWriter, StringsAreEscapedAsTheJsonLibraryEscapesThem) {
  const std::string cases[] = {
      "plain",
      "quote \" inside",
      "back\\slash",
      std::string("nul \0 byte", 10),
      "\b\f\n\r\t",
      "\x01\x1f\x7f",
      "line\u2028separator\u2029",
      "emoji 😀 and 中文",
      "",
  };
  for (const std::string& s : cases) {
    std::string out;
    JsonWriter(out).string(s);
    EXPECT_EQ(out, to_json_text(json(s))) << s;
  }
}

TEST(JsonWriter, OsBytesBecomePageTextWithReplacements) {
  std::string out;
  JsonWriter(out).text("bad-\xff.txt");
  EXPECT_EQ(out, "\"bad-\xEF\xBF\xBD.txt\"");
}

TEST(JsonWriter, WritesWhatTheLibraryWritesForTheSameValue) {
  const json value = {
      {"a", json::array({1, -1, 0, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()})},
      {"b", {{"empty", json::object()}, {"list", json::array()}, {"no", false}, {"none", nullptr}, {"yes", true}}},
      {"c", "text"},
  };
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("a").begin_array();
  w.number(int64_t{1}).number(int64_t{-1}).number(uint64_t{0});
  w.number(std::numeric_limits<int64_t>::min()).number(std::numeric_limits<uint64_t>::max());
  w.end_array().key("b").begin_object();
  w.key("empty").begin_object().end_object();
  w.key("list").begin_array().end_array();
  w.field("no", false).key("none").null().field("yes", true);
  w.end_object().field("c", "text").end_object();
  EXPECT_EQ(out, to_json_text(value));
  // A value written elsewhere goes in as it stands.
  std::string wrapped;
  JsonWriter(wrapped).begin_array().raw(out).raw("7").end_array();
  EXPECT_EQ(wrapped, "[" + out + ",7]");
}

#ifndef NDEBUG
TEST(JsonWriterDeathTest, KeysOutOfByteOrderAreCaughtInDebugBuilds) {
  std::string out;
  EXPECT_DEATH(JsonWriter(out).begin_object().field("b", 1).field("a", 2), "ascending");
}
#endif

}  // namespace
}  // namespace ordalis
