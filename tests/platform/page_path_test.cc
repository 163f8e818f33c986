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

// A new name made from a shown name gets the source's own bytes back for
// its U+FFFD, in order, or fails when they cannot all be placed.
TEST(PagePath, NewNamesTakeTheSourcesOwnBytesForTheirReplacementCharacters) {
  TempDir t;
  const std::string d = t.str();
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD as the page sends it
  t.write("d\xfe/x", "");
  t.write("new" + r + ".txt", "a file whose name really holds U+FFFD");
  struct Case {
    std::string what, source_name, text, want;  // want "" = refused
  } cases[] = {
      {"one sequence", "r\xff.txt", d + "/x_r" + r + ".txt", d + "/x_r\xff.txt"},
      {"in order, a sequence of two bytes among them", "\xff-\xe4\xb8-" + r, d + "/" + r + r + r,
       d + "/\xff\xe4\xb8" + r},
      {"a folder shown with U+FFFD", "r\xff", d + "/d" + r + "/n" + r, d + "/d\xfe/n\xff"},
      {"more U+FFFD than the source has", "r\xff.txt", d + "/" + r + r, ""},
      {"fewer", "r\xff\xff", d + "/r" + r, ""},
      // A source that is UTF-8 gives no bytes: the name is the page's,
      // an entry shown as it being that entry.
      {"a UTF-8 source", "plain.txt", d + "/new" + r + ".txt", d + "/new" + r + ".txt"},
      {"a UTF-8 source, no such entry", "plain.txt", d + "/z" + r, d + "/z" + r},
      {"no U+FFFD in the new name", "r\xff.txt", d + "/plain", d + "/plain"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = page_new_path(c.text, d + "/" + c.source_name);
    if (c.want.empty()) {
      EXPECT_EQ(got ? "(made " + *got + ")" : std::string(got.error()), kNameBytesNotKept) << c.what;
    } else {
      EXPECT_EQ(got.value_or("(refused)"), c.want) << c.what;
    }
  }
}

}  // namespace
}  // namespace ordalis::platform
