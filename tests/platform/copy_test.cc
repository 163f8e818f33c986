// ctest-labels: tsan
#include "platform/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::file_content;
using ordalis::testing::folder_names;
using ordalis::testing::kNewFileRoads;
using ordalis::testing::NewFileRoad;
using ordalis::testing::road_name;
using ordalis::testing::ScopedFault;
using ordalis::testing::ScopedNewFileRoad;
using ordalis::testing::TempDir;
namespace fs = std::filesystem;

// The read hook runs before a copy's first piece and again once that
// piece is written, before the copy has found its end.
const std::string kData(100000, 'd');

// The size of the file that process `pid` holds open for writing in
// `folder`, whatever its name or lack of one; -1 when it holds none.
long long size_of_file_held_in(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(folder + "/")) continue;
    const std::string info = "/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string();
    std::ifstream in(info);
    std::string key, flags;
    while (in >> key && key != "flags:") {
    }
    in >> flags;
    if ((std::stoul(flags, nullptr, 8) & O_ACCMODE) == O_RDONLY) continue;
    struct stat st;
    if (stat(entry.path().c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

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

// A drive that keeps no Unix mode or times (FAT) answers fchmod and
// futimens with one of three refusals: the copy stands without them. Any
// other answer fails the copy, and nothing is left.
TEST(CopyNewFile, WhatTheDriveCannotKeepBesidesTheContentFailsNothing) {
  for (const int refusal : {ENOSYS, EPERM, EOPNOTSUPP, EIO}) {
    SCOPED_TRACE(refusal);
    TempDir t;
    const std::string source = t.write("source", kData);
    const std::string target = t.str() + "/target";
    const ScopedFault fault(FaultOp::kFileMode, target, refusal);
    const Result<void> copied = copy_new_file(source, target);
    if (refusal == EIO) {
      EXPECT_EQ(copied.error(), system_error_text(EIO));
      EXPECT_EQ(folder_names(t.str()), std::vector<std::string>{"source"});
    } else {
      EXPECT_TRUE(copied.has_value());
      EXPECT_EQ(file_content(target), kData);
      EXPECT_EQ(folder_names(t.str()), (std::vector<std::string>{"source", "target"}));
    }
  }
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

// However the file system lets the copy reach its name, the name comes
// only with the whole file: an entry made at the target while the copy
// runs stays as it is, and nothing is left of the copy but the copy.
TEST(CopyNewFile, OnEveryRoadTheNameComesOnlyWithTheWholeFile) {
  for (const NewFileRoad road : kNewFileRoads) {
    SCOPED_TRACE(road_name(road));
    TempDir t;
    const std::string& data = kData;
    const std::string source = t.write("source", data);
    ASSERT_EQ(chmod(source.c_str(), 0751), 0);
    const std::string planted = t.str() + "/planted";
    {
      const ScopedNewFileRoad on(road, planted);
      inject_read_hook(source, [&] {
        if (!fs::exists(fs::symlink_status(planted))) std::ofstream(planted) << "theirs";
      });
      auto copied = copy_new_file(source, planted);
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), "File exists (os error 17)");
    }
    EXPECT_EQ(file_content(planted), "theirs");
    EXPECT_EQ(folder_names(t.str()), (std::vector<std::string>{"planted", "source"}));

    const std::string copy = t.str() + "/copy";
    {
      const ScopedNewFileRoad on(road, copy);
      ASSERT_TRUE(copy_new_file(source, copy, {.sync = road == NewFileRoad::kHidden}).has_value());
    }
    EXPECT_EQ(file_content(copy), data);
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(folder_names(t.str()), (std::vector<std::string>{"copy", "planted", "source"}));
  }
}

// A copy killed in the middle (kill -9, the OOM killer, a logout that does
// not wait), here with its data written but its end not yet found, leaves
// nothing under the target's name: a file without a name
// goes with the process; a hidden temporary, where the file system cannot
// do without one, is all that can stay.
TEST(CopyNewFile, AKilledCopyLeavesNothingUnderItsName) {
  for (const NewFileRoad road : {NewFileRoad::kUnnamed, NewFileRoad::kHidden}) {
    SCOPED_TRACE(road_name(road));
    TempDir t;
    const std::string source = t.write("source", kData);
    const std::string target = t.str() + "/target";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      const ScopedNewFileRoad on(road, target);
      int pieces = 0;
      inject_read_hook(source, [&] {
        if (++pieces < 2) return;
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
      });
      (void)copy_new_file(source, target);
      _exit(1);
    }
    close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait_ready, 1, 30000), 1) << "the copy never came half way";
    close(ready[0]);
    EXPECT_EQ(size_of_file_held_in(child, t.str()), static_cast<long long>(kData.size())) << "the copy is written";
    const std::vector<std::string> midway = folder_names(t.str());
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> after = folder_names(t.str());
    EXPECT_EQ(midway, after);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    if (road == NewFileRoad::kUnnamed) {
      EXPECT_EQ(after, std::vector<std::string>{"source"});
    } else {
      ASSERT_EQ(after.size(), 2u);
      EXPECT_TRUE(after[0].starts_with(".target.")) << after[0];
    }
  }
}

// Staged copies have no name until each is named, in whatever order;
// flushed together, each keeps its own outcome: a name taken meanwhile,
// a failed flush; a copy dropped unnamed leaves nothing, on every road.
TEST(StagedCopy, NamedOnlyWhenAskedEachWithItsOwnOutcome) {
  for (const NewFileRoad road : kNewFileRoads) {
    SCOPED_TRACE(road_name(road));
    TempDir t;
    const std::string source = t.write("source", kData);
    const std::string out = t.str() + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<StagedCopy> copies;
    for (const char* name : {"a", "taken", "unflushed", "dropped"}) {
      const std::string to = out + "/" + name;
      if (road != NewFileRoad::kUnnamed) inject_fault(FaultOp::kUnnamedFile, to, EOPNOTSUPP);
      if (road == NewFileRoad::kHiddenLinked) inject_fault(FaultOp::kNoReplace, to, EINVAL);
      auto staged = stage_copy(source, to);
      ASSERT_TRUE(staged.has_value()) << staged.error();
      EXPECT_EQ(staged->size(), kData.size());
      copies.push_back(std::move(*staged));
    }
    for (const std::string& name : folder_names(out)) EXPECT_TRUE(name.starts_with(".")) << name;
    inject_fault(FaultOp::kFlush, out + "/unflushed", EIO);
    std::ofstream(out + "/taken") << "theirs";
    std::vector<StagedCopy*> all;
    for (StagedCopy& c : copies) all.push_back(&c);
    flush_staged_copies(all);
    EXPECT_EQ(copies[1].name().value(), CreateOutcome::kTaken);
    EXPECT_EQ(copies[0].name().value(), CreateOutcome::kWritten);
    EXPECT_EQ(copies[2].name().error(), system_error_text(EIO));
    sync_folders_of(std::span(all).first(1));
    copies.clear();
    clear_faults();
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a", "taken"}));
    EXPECT_EQ(file_content(out + "/a"), kData);
    EXPECT_EQ(file_content(out + "/taken"), "theirs");
  }
}

}  // namespace
}  // namespace ordalis::platform
