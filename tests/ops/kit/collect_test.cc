#include "ops/kit/collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;

// A path as the collection holds it: the folder's prefix and the name.
struct Split {
  const char* folder;
  std::string name;
};

std::string joined(const Split& s) { return s.folder + s.name; }

// Path order is component by component: the separator sorts below every
// other byte, so a folder's files come before a sibling whose name merely
// starts with the folder's name, whatever bytes follow it. Plain byte
// order would differ wherever a name holds a byte below "/" (" ", "!",
// "-", ".", control bytes) or one from 0x80 up.
TEST(FileCollection, PathLessIsComponentOrder) {
  const struct Case {
    Split a, b;
    int order;  // -1: a first, 0: the same path, 1: b first
  } cases[] = {
      {{"/r/", "a"}, {"/r/", "b"}, -1},
      {{"/r/", "a"}, {"/r/", "a"}, 0},
      {{"/r/", "a"}, {"/r/", "a.b"}, -1},      // a shorter name first
      {{"/r/a/", "b"}, {"/r/", "a.b"}, -1},    // "a/b" vs "a.b": "/" below "."
      {{"/r/a/", "b"}, {"/r/a-b/", "c"}, -1},  // "a/b" vs "a-b/c": "/" below "-"
      {{"/r/a-b/", "c"}, {"/r/", "a.b"}, -1},  // "-" below "."
      {{"/r/ab/", "x"}, {"/r/", "abc"}, -1},   // a folder named like a file's prefix
      {{"/r/", "ab"}, {"/r/ab/", "x"}, -1},    // a path before the paths below it
      {{"/r/a/", "z"}, {"/r/", "a\x01"}, -1},  // a control byte still sorts above "/"
      {{"/r/a/", "z"}, {"/r/", "a "}, -1},
      {{"/r/a/", "z"}, {"/r/", "a!"}, -1},
      {{"/r/", "a\x01"}, {"/r/", "a "}, -1},  // below "/" among themselves: bytes
      {{"/r/", "ab"}, {"/r/", "a\xff"}, -1},  // bytes from 0x80 up are high, not negative
      {{"/r/a/", "z"}, {"/r/", "a\xc3\xa9"}, -1},
      {{"/r/x/y/z/", "a"}, {"/r/x/y/", "z0"}, -1},     // the difference after a long shared head
      {{"/r/x/y/z/", "a"}, {"/r/x/y/z/b/", "a"}, -1},  // a file before a deeper one under a later name
      {{"/r/x/y/z/c/", "a"}, {"/r/x/y/z/", "b"}, 1},
      {{"/r/p/", "q"}, {"/r/pq/", "a"}, -1},  // folders that share a head of their name
      // A root that is itself a file: the empty prefix and its whole path
      // as the name.
      {{"", "/r/a"}, {"/r/", "a"}, 0},
      {{"", "/r/a"}, {"/r/", "a.b"}, -1},
      {{"", "/r/a"}, {"/r/a/", "b"}, -1},
      {{"", ""}, {"", "/"}, -1},
      {{"/r/", ""}, {"/r/", "a"}, -1},  // an empty name is the folder's own path
      {{"/r/", ""}, {"", "/r"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.a) + " vs " + joined(c.b));
    FileCollection fc;
    const uint32_t fa = fc.add_folder(c.a.folder);
    // Two folder records even for one prefix: path_less must not take a
    // shared index for the only way two files share a folder.
    const uint32_t fb = fc.add_folder(c.b.folder);
    fc.add_file(fa, c.a.name, 1);
    fc.add_file(fb, c.b.name, 1);
    EXPECT_EQ(fc.path_less(fc.files[0], fc.files[1]), c.order < 0);
    EXPECT_EQ(fc.path_less(fc.files[1], fc.files[0]), c.order > 0);
    if (std::string_view(c.a.folder) == c.b.folder) {
      // The same pair in one folder record takes the shortcut of one folder.
      FileCollection one;
      const uint32_t f = one.add_folder(c.a.folder);
      one.add_file(f, c.a.name, 1);
      one.add_file(f, c.b.name, 1);
      EXPECT_EQ(one.path_less(one.files[0], one.files[1]), c.order < 0);
      EXPECT_EQ(one.path_less(one.files[1], one.files[0]), c.order > 0);
    }
  }
}

// The files of `fc` as paths in the order of `order`.
std::vector<std::string> paths_in(const FileCollection& fc, const std::vector<uint32_t>& order) {
  std::vector<std::string> out;
  for (uint32_t i : order) out.push_back(fc.path(fc.files[i]));
  return out;
}

std::vector<uint32_t> sorted_by_path_less(const FileCollection& fc) {
  std::vector<uint32_t> order(fc.files.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return fc.path_less(fc.files[a], fc.files[b]); });
  return order;
}

// Path order on a real walk of the names where it and byte order part.
TEST(FileCollection, PathLessOrdersAWalkByWholePaths) {
  const std::vector<std::string> files = testing::path_order_cases();
  TempDir t;
  // Written in reverse, so that no order of the walk is path order by luck.
  for (auto it = files.rbegin(); it != files.rend(); ++it) t.write("root/" + *it, "x");
  const std::string root = t.str() + "/root";
  auto collected = collect_files(root, {});
  ASSERT_TRUE(collected);
  const FileCollection& fc = **collected;
  std::vector<std::string> expected;
  for (const std::string& f : files) expected.push_back(root + "/" + f);
  EXPECT_EQ(paths_in(fc, sorted_by_path_less(fc)), expected);
}

}  // namespace
}  // namespace ordalis
