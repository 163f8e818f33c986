// JSON text written straight from strings: the same escapes as the JSON
// library's own output, whatever the position of the byte to escape.

#include "base/json.h"

#include <gtest/gtest.h>

namespace ordalis {
namespace {

TEST(AppendJsonString, EscapesAsTheLibraryDoesAtEveryOffset) {
  const std::string utf8 = "中é";
  for (int byte = 0; byte < 0x80; ++byte) {
    for (size_t at = 0; at < 19; ++at) {
      for (const std::string& filler : {std::string("abcdefghijklmnopqrstu"), utf8 + utf8 + utf8 + utf8}) {
        std::string text(at, 'x');
        text += static_cast<char>(byte);
        text += filler;
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, json(text).dump()) << "byte " << byte << " at " << at;
      }
    }
  }
  std::string out;
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

}  // namespace
}  // namespace ordalis
