#include "platform/page_path.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

const std::string kShown = "photo\xEF\xBF\xBD.jpg";  // how "photo\xff.jpg" reaches the page

// A name shown with U+FFFD is found again only where it is unambiguous:
// acting on the wrong file is worse than acting on none.
TEST(PagePath, NamesHoldingReplacementCharactersAreMatchedOnlyWhenUnique) {
  TempDir alone, twins, real, below;
  alone.write("photo\xff.jpg", "bad byte");
  twins.write("photo\xff.jpg", "bad byte");
  twins.write(kShown, "real U+FFFD");
  real.write(kShown, "real U+FFFD");
  below.write("d\xfe/x.txt", "x");
  struct Case {
    std::string what, text, want;  // want "" = names no file
  } cases[] = {
      {"alone: the entry's real bytes", alone.str() + "/" + kShown, alone.str() + "/photo\xff.jpg"},
      {"beside a real U+FFFD name: ambiguous", twins.str() + "/" + kShown, ""},
      {"a real U+FFFD name alone", real.str() + "/" + kShown, real.str() + "/" + kShown},
      {"a folder component", below.str() + "/d\xEF\xBF\xBD/x.txt", below.str() + "/d\xfe/x.txt"},
      {"no match", alone.str() + "/other\xEF\xBF\xBD", ""},
      {"plain text untouched", alone.str() + "/plain.txt", alone.str() + "/plain.txt"},
  };
  for (const Case& c : cases) {
    const std::string got = page_path(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(names_no_file(got)) << c.what;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
  // A target that does not exist yet keeps its name as written.
  EXPECT_EQ(page_target_path(alone.str() + "/new\xEF\xBF\xBD"), alone.str() + "/new\xEF\xBF\xBD");
  EXPECT_EQ(page_target_path(alone.str() + "/" + kShown), alone.str() + "/photo\xff.jpg");
  EXPECT_TRUE(names_no_file(page_target_path(twins.str() + "/" + kShown)));
}

}  // namespace
}  // namespace ordalis::platform
