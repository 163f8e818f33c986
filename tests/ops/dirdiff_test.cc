#include "ops/dirdiff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// `size` bytes that differ from those of another seed.
std::string content(size_t size, char seed) {
  std::string s(size, seed);
  for (size_t i = 0; i < size; i += 101) s[i] = static_cast<char>(seed + i / 101);
  return s;
}

TEST(SameContent, ReadsOnlyRegularFilesOfTheMeasuredSizeAndStopsAtTheFirstDifference) {
  constexpr size_t kChunk = 262144;
  const std::string big = content(3 * kChunk + 17, 'a');
  std::string late = big;
  late.back() ^= 1;
  std::string early = big;
  early[5] ^= 1;
  const struct {
    const char* name;
    std::string left, right;
    uint64_t size;  // as the walk measured it
    bool same;
    uint64_t bytes_read;  // both sides together
  } cases[] = {
      {"equal", "abc", "abc", 3, true, 6},
      {"empty", "", "", 0, true, 0},
      {"one piece exactly", big.substr(0, kChunk), big.substr(0, kChunk), kChunk, true, 2 * kChunk},
      {"equal over several pieces", big, big, big.size(), true, 2 * big.size()},
      {"the last byte differs", big, late, big.size(), false, 2 * big.size()},
      {"the first piece differs: nothing more is read", big, early, big.size(), false, 2 * kChunk},
      {"both grew since they were measured", "abcd", "abcd", 3, false, 0},
      {"both shrank since they were measured", "ab", "ab", 3, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string left = t.write("l", c.left), right = t.write("r", c.right);
    DiffStats stats;
    EXPECT_EQ(same_content(left, right, c.size, &stats), c.same);
    EXPECT_EQ(stats.bytes_read, c.bytes_read);
  }
}

TEST(SameContent, WhatCannotBeReadIsNeverTheSame) {
  TempDir t;
  const std::string file = t.write("file", "abc");
  const std::string copy = t.write("copy", "abc");
  const std::string fifo = t.str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(copy, t.str() + "/link");
  const struct {
    const char* name;
    std::string left, right;
  } cases[] = {
      {"a FIFO is never opened for reading, so nothing blocks", fifo, file},
      {"on either side", file, fifo},
      {"a missing file", file, t.str() + "/missing"},
      {"a link is not followed", file, t.str() + "/link"},
      {"a folder", t.str(), t.str()},
  };
  for (const auto& c : cases) EXPECT_FALSE(same_content(c.left, c.right, 3)) << c.name;
  {
    testing::ScopedFault fault(platform::FaultOp::kOpenRead, copy, EACCES);
    EXPECT_FALSE(same_content(file, copy, 3));
  }
  EXPECT_TRUE(same_content(file, copy, 3));
}

TEST(SameContent, OneFileReachedTwiceIsNotRead) {
  TempDir t;
  const std::string file = t.write("file", "abc");
  ASSERT_EQ(link(file.c_str(), (t.str() + "/hard").c_str()), 0);
  DiffStats stats;
  EXPECT_TRUE(same_content(file, t.str() + "/hard", 3, &stats));
  EXPECT_TRUE(same_content(file, file, 3, &stats));
  EXPECT_EQ(stats.pairs_read, 0u);
  // Still only when it has the measured size.
  EXPECT_FALSE(same_content(file, file, 2, &stats));
}

std::vector<std::string> paths_of(const TreeIndex& index) {
  std::vector<std::string> out;
  std::string path;
  for (const IndexedEntry& e : index.entries()) {
    index.path_into(e, path);
    out.push_back(path + (e.is_dir ? "/" : "") + " " + std::to_string(e.size));
  }
  return out;
}

TEST(IndexTree, EveryEntryButLinksByFolderThenName) {
  testing::SampleTree s;
  const std::vector<std::string> expected = {
      ".hidden/ 0",        "a.txt 3",       "bad-\xff.txt 1", "fifo 0",      "sub/ 0",        "sub-x.txt 2",
      ".hidden/h.txt 1",   "sub/.cache/ 0", "sub/.env 1",     "sub/b.txt 2", "sub/deeper/ 0", "sub/.cache/d.txt 2",
      "sub/deeper/c.txt 1"};
  // The root may itself be a link to a folder, or be given with a trailing
  // "/"; the relative paths are the same.
  for (const std::string& root : {s.root, s.top + "/root-link", s.root + "/"}) {
    auto index = index_tree(root, CancelFlag(), {});
    ASSERT_TRUE(index) << root;
    EXPECT_EQ(paths_of(*index), expected) << root;
    ASSERT_NE(index->find("sub/b.txt"), nullptr);
    EXPECT_EQ(index->find("sub/b.txt")->size, 2u);
    EXPECT_EQ(index->find("to-a"), nullptr);
    EXPECT_EQ(index->find("sub/deeper")->is_dir, true);
    EXPECT_EQ(index->find("sub"), &index->entries()[4]);
  }
}

TEST(IndexTree, AFolderThatCannotBeListedIsThereWithoutItsEntries) {
  testing::SampleTree s;
  testing::ScopedFault fault(platform::FaultOp::kListDir, s.root + "/sub", EACCES);
  auto index = index_tree(s.root, CancelFlag(), {});
  ASSERT_TRUE(index);
  EXPECT_EQ(paths_of(*index), (std::vector<std::string>{".hidden/ 0", "a.txt 3", "bad-\xff.txt 1", "fifo 0", "sub/ 0",
                                                        "sub-x.txt 2", ".hidden/h.txt 1"}));
}

TEST(IndexTree, ACancelStopsTheWalk) {
  testing::SampleTree s;
  CancelFlag cancel;
  cancel.set();
  auto index = index_tree(s.root, cancel, {});
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), kCancelledText);
}

TEST(DiffDirs, ContentIsReadOnlyForPairsOfEqualSize) {
  TempDir l, r;
  // 300 pairs, read many at once: every third differs in content, every
  // fifth in size; the report is the same on every run.
  std::vector<std::string> changed;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    const std::string body = content(1000 + i, 'x');
    l.write(name, body);
    if (i % 5 == 0) {
      r.write(name, body + "+");
    } else {
      r.write(name, i % 3 == 0 ? content(1000 + i, 'y') : body);
    }
    if (i % 5 == 0 || i % 3 == 0) changed.push_back(name);
  }
  std::sort(changed.begin(), changed.end(), [&](const std::string& a, const std::string& b) {
    const uint64_t sa = fs::file_size(l.path() / a), sb = fs::file_size(l.path() / b);
    return sa != sb ? sa > sb : a < b;
  });
  for (bool content_wanted : {true, false}) {
    DiffStats stats;
    auto report = diff_dirs(l.str(), r.str(), content_wanted, CancelFlag(), {}, &stats);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->compared_files, 300u);
    std::vector<std::string> got;
    for (const FileEntry& e : report->changed) got.push_back(e.path);
    if (content_wanted) {
      EXPECT_EQ(got, changed);
      EXPECT_EQ(report->identical_files, 300u - changed.size());
      EXPECT_EQ(stats.pairs_read, 240u);
    } else {
      EXPECT_EQ(got.size(), 60u);
      EXPECT_EQ(stats.pairs_read, 0u);
    }
  }
}

}  // namespace
}  // namespace ordalis
