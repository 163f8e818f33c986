#include "platform/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::ScopedFault;
using ordalis::testing::TempDir;
using ordalis::testing::file_content;
namespace fs = std::filesystem;

TEST(CopyNewFile, NeverReplacesAnyEntryAndFollowsOnlyTheSourceLink) {
  TempDir t;
  const std::string source = t.write("source", "data");
  ASSERT_EQ(symlink("source", (t.str() + "/to-source").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (t.str() + "/dangling").c_str()), 0);
  const std::string taken = t.write("taken", "old");

  // An entry of any kind at the target, a dangling link too, stays as it is.
  for (const std::string name : {"taken", "dangling"}) {
    auto copied = copy_new_file(source, t.str() + "/" + name);
    ASSERT_FALSE(copied) << name;
    EXPECT_EQ(copied.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(file_content(taken), "old");
  EXPECT_EQ(fs::read_symlink(t.str() + "/dangling"), "nowhere");

  // A source given through a link is copied as the file it names.
  ASSERT_TRUE(copy_new_file(t.str() + "/to-source", t.str() + "/copy", {.sync = true}).has_value());
  EXPECT_EQ(fs::symlink_status(t.str() + "/copy").type(), fs::file_type::regular);
  EXPECT_EQ(file_content(t.str() + "/copy"), "data");
}

TEST(CopyNewFile, KeepsThePermissionBitsButNotSetId) {
  TempDir t;
  const std::string source = t.write("tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(source.c_str(), 06755), 0);
  ASSERT_TRUE(copy_new_file(source, t.str() + "/copy").has_value());
  struct stat st;
  ASSERT_EQ(stat((t.str() + "/copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(CopyNewFile, AFailedWriteLeavesNoTargetAndRemoveFileReportsItsFault) {
  TempDir t;
  const std::string source = t.write("source", std::string(1 << 20, 'x'));
  const std::string target = t.str() + "/target";
  {
    const ScopedFault full(FaultOp::kWrite, target, ENOSPC);
    auto copied = copy_new_file(source, target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "No space left on device (os error 28)");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  {
    const ScopedFault stuck(FaultOp::kRemove, source, EACCES);
    auto removed = remove_file(source);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Permission denied (os error 13)");
  }
  EXPECT_TRUE(fs::exists(source));
  ASSERT_TRUE(remove_file(source).has_value());
  EXPECT_FALSE(fs::exists(source));
}

}  // namespace
}  // namespace ordalis::platform
