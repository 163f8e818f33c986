// The sub-tree listing's path order, made from each folder's sorted names
// and the folders' order, on real trees.

#include "ops/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::TempDir;

// The runs' paths as their texts, one line each: what the caller is
// handed, in the order handed.
std::vector<std::string> listed_paths(const std::string& root) {
  std::vector<std::string> out;
  list_files_under(
      root, false,
      [](const FileRun& run) {
        std::string text;
        for (const FileRun::File& f : run.files) text.append(run.folder).append(f.name).push_back('\n');
        return text;
      },
      [&](std::string&& text) {
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
          out.push_back(text.substr(at, end - at));
        }
      });
  return out;
}

TEST(ListFilesUnder, PathOrderFromFoldersAndNames) {
  const std::vector<std::string> files = testing::path_order_cases();
  TempDir t;
  // Written in reverse, so that no order of the walk is path order by luck.
  for (auto it = files.rbegin(); it != files.rend(); ++it) t.write("root/" + *it, "x");
  for (const std::string& root : {t.str() + "/root", t.str() + "/root/"}) {
    std::vector<std::string> expected;
    for (const std::string& f : files) expected.push_back(platform::join_path(root, f));
    const std::vector<std::string> got = listed_paths(root);
    EXPECT_EQ(got, expected) << root;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), platform::path_order_less)) << root;
  }
}

// A wide and deep generated tree: every folder holds files whose names
// fall before, between and after its sub-folders' names.
TEST(ListFilesUnder, PathOrderOnAGeneratedTree) {
  TempDir t;
  std::vector<std::string> all;
  const auto fill = [&](auto&& self, const std::string& rel, int depth) -> void {
    for (const char* name : {"0", "b-", "c.", "d0", "e", "~"}) all.push_back(t.write(rel + "/" + name, "x"));
    if (depth == 0) return;
    for (const char* sub : {"b", "c", "d"}) self(self, rel + "/" + sub, depth - 1);
  };
  fill(fill, "root", 4);
  std::sort(all.begin(), all.end(), platform::path_order_less);
  EXPECT_EQ(listed_paths(t.str() + "/root"), all);
}

}  // namespace
}  // namespace ordalis
