#include "platform/names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ordalis::platform {
namespace {

TEST(IsHiddenName, OnlyALeadingDot) {
  const std::pair<std::string, bool> cases[] = {
      {".git", true},
      {".env", true},
      {"..x", true},
      {".", true},
      {"", false},
      {"a.b", false},
      {" .x", false},
      {"\xef\xbc\x8e"
       "x",
       false},  // a full-width dot
  };
  for (const auto& [name, hidden] : cases) EXPECT_EQ(is_hidden_name(name), hidden) << name;
}

TEST(PathOrder, ComponentByComponentPrefixFirst) {
  // Each list is in path order.
  const std::vector<std::vector<std::string>> orders = {
      {"/r/a/z.txt", "/r/a-b.txt"},  // inside a folder before the sibling that extends its name
      {"/r/a", "/r/a/b"},            // a leading part first
      {"/r/a", "/r/ab"},
      {"/r/B", "/r/a"},  // byte-wise, case-sensitive
      {"/r/a/\xff", "/r/a0"},
      {"/r/x.txt", "/r/x.txt/in", "/r/x.txt.bak"},
      // Long shared heads, the first difference at every place in and
      // around an eight-byte word.
      {"/r/abcd/x", "/r/abcd-x", "/r/abcd\xc3"},
      {"/r/abcde/x", "/r/abcde-x", "/r/abcde\xc3"},
      {"/r/abcdef/x", "/r/abcdef-x", "/r/abcdef\xc3"},
      {"/home/user/projects/a/x", "/home/user/projects/a-b", "/home/user/projects/a\xff"},
      {"/home/user/projects/ab/", "/home/user/projects/ab/c", "/home/user/projects/ab0/"},
  };
  for (const auto& order : orders) {
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      EXPECT_TRUE(path_order_less(order[i], order[i + 1])) << order[i] << " < " << order[i + 1];
      EXPECT_FALSE(path_order_less(order[i + 1], order[i])) << order[i + 1] << " !< " << order[i];
    }
    EXPECT_FALSE(path_order_less(order[0], order[0]));
  }
}

TEST(SortByFoldedName, FullLowerCaseByteOrderStable) {
  struct Case {
    std::string what;
    std::vector<std::string> listed;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {"underscore below letters", {"Alpha", "_notes"}, {"_notes", "Alpha"}},
      {"equal after folding keep their order",
       {"b.txt", "README", "A.txt", "Readme", "a.txt"},
       {"A.txt", "a.txt", "b.txt", "README", "Readme"}},
      // The full mapping turns U+0130 into "i" and a combining dot, which
      // sorts after "ib"; the simple mapping would put it first.
      {"full mapping, not simple",
       {"\xc4\xb0"
        "a",
        "ib"},
       {"ib",
        "\xc4\xb0"
        "a"}},
      {"prefix first", {"ab", "a"}, {"a", "ab"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items = c.listed;
    sort_by_folded_name(items, [](const std::string& s) -> std::string_view { return s; });
    EXPECT_EQ(items, c.sorted) << c.what;
  }
}

}  // namespace
}  // namespace ordalis::platform
