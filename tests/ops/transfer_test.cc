#include "ops/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::file_content;
using testing::ScopedFault;
using testing::TempDir;
namespace fs = std::filesystem;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::vector<TransferPlanItem> plan(const std::vector<std::string>& sources, const std::string& target,
                                   TransferPolicy policy) {
  auto items = plan_transfer(sources, target, policy);
  EXPECT_TRUE(items.has_value()) << items.error();
  return items.value_or(std::vector<TransferPlanItem>{});
}

std::vector<TransferPlanItem> run(const std::vector<TransferPlanItem>& items, bool is_move,
                                  std::vector<Progress>* reports = nullptr, const CancelFlag& cancel = {}) {
  const ProgressCallback progress = [&](const Progress& p) {
    if (reports) reports->push_back(p);
  };
  return run_transfer(items, is_move, progress, cancel);
}

// An item as the plan would answer it.
TransferPlanItem item(const std::string& from, const std::string& to) { return {from, to, true, ""}; }

TEST(TransferPolicy, OnlyTheTwoWordsExactly) {
  EXPECT_EQ(parse_transfer_policy("skip"), TransferPolicy::kSkip);
  EXPECT_EQ(parse_transfer_policy("rename"), TransferPolicy::kRename);
  for (const char* text : {"Skip", "RENAME", " skip", "rename ", "", "overwrite"}) {
    EXPECT_FALSE(parse_transfer_policy(text)) << text;
  }
}

TEST(TransferPlan, TargetMustBeAFolder) {
  TempDir t;
  const std::string file = t.write("file", "x");
  for (const std::string& target : {file, t.str() + "/missing", std::string()}) {
    auto items = plan_transfer(std::vector<std::string>{t.write("src/a", "a")}, target, TransferPolicy::kSkip);
    ASSERT_FALSE(items) << target;
    EXPECT_EQ(items.error(), "目标不是目录: " + target);
  }
  // A link to a folder is a folder.
  fs::create_symlink(t.mkdir("real"), t.str() + "/link");
  EXPECT_EQ(plan({t.str() + "/src/a"}, t.str() + "/link", TransferPolicy::kSkip).size(), 1u);
}

TEST(TransferPlan, TakenNamesUnderEachPolicy) {
  TempDir t;
  const std::string target = t.mkdir("target");
  struct Case {
    std::string name;     // present in the source folder and in the target
    std::string renamed;  // the rename policy's pick
  } cases[] = {
      {"a.txt", "a (2).txt"},  // a (1).txt is taken as well
      {"README", "README (1)"}, {".bashrc", ".bashrc (1)"},      {"archive.tar.gz", "archive.tar (1).gz"},
      {"ends.", "ends (1)."},   {"bad\xff.txt", "file (1).txt"}, {"ext.\xff", "ext (1)"},
  };
  t.write("target/a (1).txt", "taken");
  std::vector<std::string> sources;
  for (const Case& c : cases) {
    sources.push_back(t.write("src/" + c.name, "new"));
    t.write("target/" + c.name, "old");
  }
  const auto skipped = plan(sources, target, TransferPolicy::kSkip);
  const auto renamed = plan(sources, target, TransferPolicy::kRename);
  ASSERT_EQ(skipped.size(), std::size(cases));
  ASSERT_EQ(renamed.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(skipped[i].from, sources[i]);
    EXPECT_EQ(skipped[i].to, sources[i]);
    EXPECT_FALSE(skipped[i].ok);
    EXPECT_EQ(skipped[i].reason, "目标同名已跳过");
    EXPECT_EQ(renamed[i].to, target + "/" + cases[i].renamed);
    EXPECT_TRUE(renamed[i].ok);
    EXPECT_EQ(renamed[i].reason, "同名已自动改名");
  }
}

TEST(TransferPlan, FreeNamesSourcesWithoutANameAndSourcesAlreadyThere) {
  TempDir t;
  const std::string target = t.mkdir("target");
  const std::string inside = t.write("target/here.txt", "h");
  const std::string a = t.write("one/a.txt", "1");
  const std::string a2 = t.write("two/a.txt", "2");
  const std::vector<std::string> sources = {
      a, "/", "", ".", t.str() + "/one/..", inside, t.str() + "//target/./here.txt", a2, t.str() + "/two/a.txt/"};
  const auto items = plan(sources, target + "/", TransferPolicy::kRename);
  ASSERT_EQ(items.size(), 5u);
  // The folder is joined as sent, with one "/".
  EXPECT_EQ(items[0].to, target + "/a.txt");
  EXPECT_TRUE(items[0].ok);
  EXPECT_EQ(items[0].reason, "");
  for (int i : {1, 2}) {
    EXPECT_EQ(items[i].to, items[i].from);
    EXPECT_FALSE(items[i].ok);
    EXPECT_EQ(items[i].reason, "已在目标位置");
  }
  // Not compared with each other: both get the same free name.
  EXPECT_EQ(items[3].to, target + "/a.txt");
  EXPECT_TRUE(items[3].ok);
  EXPECT_EQ(items[4].to, target + "/a.txt");
  EXPECT_TRUE(plan({}, target, TransferPolicy::kSkip).empty());
}

// A numbered name is longer than the name it is made from: where that
// passes the file systems' limit, the plan refuses as the run would, with
// the system's text, instead of offering a name no folder takes.
TEST(TransferPlan, NumberedNamesPastTheNameLimitAreNotOffered) {
  TempDir t;
  const std::string target = t.mkdir("target");
  const std::string too_long = platform::system_error_text(ENAMETOOLONG);
  const struct {
    std::string name;
    std::vector<std::string> also_taken;  // numbered names taken too
    std::string renamed;                  // "" when refused
  } cases[] = {
      {std::string(251, 'a') + ".txt", {}, ""},                                  // "… (1).txt" is 259 bytes
      {std::string(247, 'b') + ".txt", {}, std::string(247, 'b') + " (1).txt"},  // 255 bytes: fits
      // Nine numbers fit, the tenth is a byte too long.
      {std::string(247, 'c') + ".txt", {"(1)", "(2)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)", "(9)"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string source = t.write("src/" + c.name, "new");
    t.write("target/" + c.name, "old");
    for (const std::string& n : c.also_taken)
      t.write("target/" + c.name.substr(0, c.name.size() - 4) + " " + n + ".txt", "");
    const auto items = plan({source}, target, TransferPolicy::kRename);
    ASSERT_EQ(items.size(), 1u);
    if (c.renamed.empty()) {
      EXPECT_FALSE(items[0].ok);
      EXPECT_EQ(items[0].to, source);
      EXPECT_EQ(items[0].reason, too_long);
    } else {
      EXPECT_TRUE(items[0].ok);
      EXPECT_EQ(items[0].to, target + "/" + c.renamed);
      EXPECT_EQ(items[0].reason, "同名已自动改名");
    }
  }
}

TEST(TransferPlan, AllCandidatesTakenGivesTheNameItselfWhichTheRunRefuses) {
  TempDir t;
  const std::string target = t.mkdir("target");
  t.write("target/a.txt", "old");
  for (int n = 1; n <= kTransferMaxCandidates; ++n) t.write("target/a (" + std::to_string(n) + ").txt", "");
  const std::string source = t.write("src/a.txt", "new");
  const auto items = plan({source}, target, TransferPolicy::kRename);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].to, target + "/a.txt");
  EXPECT_TRUE(items[0].ok);
  EXPECT_EQ(items[0].reason, "同名已自动改名");
  const auto results = run(items, false);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reason, "目标已存在");
  EXPECT_EQ(file_content(target + "/a.txt"), "old");
}

TEST(TransferRun, CopyAndMoveKeepContentModeAndTimes) {
  TempDir t;
  struct Case {
    std::string name;
    bool is_move;
    std::string target_dir;  // another file system for the move by copy
  } cases[] = {
      {"copy", false, t.mkdir("target")},
      {"move", true, t.mkdir("target")},
      {"move across file systems", true, ""},
  };
  char shm[] = "/dev/shm/ordalis-transfer-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  cases[2].target_dir = shm;
  const auto when = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = t.write("src/" + c.name, std::string(300000, 'q') + c.name);
    fs::permissions(from, fs::perms(0640));
    fs::last_write_time(from, when);
    const std::string to = c.target_dir + "/" + c.name;
    std::vector<Progress> reports;
    const auto results = run({item(from, to)}, c.is_move, &reports);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].reason;
    EXPECT_EQ(results[0].reason, "");
    EXPECT_EQ(file_content(to), std::string(300000, 'q') + c.name);
    EXPECT_EQ(exists(from), !c.is_move);
    EXPECT_EQ(fs::status(to).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(to), when);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].done, 1u);
    EXPECT_EQ(reports[0].total, 1u);
  }
  fs::remove_all(shm);
}

TEST(TransferRun, FailuresInTheirOrderAndNothingLost) {
  TempDir t;
  char shm[] = "/dev/shm/ordalis-transfer-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  const std::string other_fs = shm;
  const std::string target = t.mkdir("target");
  const std::string fifo = t.str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = t.mkdir("folder");
  t.write("folder/inside", "i");
  const std::string taken = t.write("target/taken", "old");
  const std::string source = t.write("src/source", "data");
  const std::string stuck = t.write("src/stuck", "stuck");
  const std::string unwritable = t.write("src/unwritable", "u");
  const std::string exdev = t.write("src/exdev", "moved by copy");
  const std::string denied = t.write("src/denied", "d");
  // The removal after a move by copy fails; the write of one copy fails; one
  // rename fails as between two file systems, one as in a folder the user
  // may not write.
  const ScopedFault removal(platform::FaultOp::kRemove, stuck, EACCES);
  platform::inject_fault(platform::FaultOp::kWrite, target + "/unwritable", ENOSPC);
  platform::inject_fault(platform::FaultOp::kRename, exdev, EXDEV);
  platform::inject_fault(platform::FaultOp::kRename, denied, EACCES);
  struct Case {
    std::string name;
    TransferPlanItem item;
    bool is_move;
    std::string reason;  // "" for success
  } cases[] = {
      {"vanished source", item(t.str() + "/src/gone", target + "/gone"), false, "源文件不存在"},
      {"taken target", item(source, taken), false, "目标已存在"},
      {"taken target on a move", item(source, taken), true, "目标已存在"},
      {"copy of a folder", item(folder, target + "/folder"), false, "复制失败: Is a directory (os error 21)"},
      {"move of a folder elsewhere", item(folder, other_fs + "/folder"), true,
       "移动失败: Is a directory (os error 21)"},
      {"copy of a FIFO", item(fifo, target + "/fifo"), false, "复制失败: Invalid argument (os error 22)"},
      {"move of a FIFO elsewhere", item(fifo, other_fs + "/fifo"), true, "移动失败: Invalid argument (os error 22)"},
      {"failed write", item(unwritable, target + "/unwritable"), false,
       "复制失败: No space left on device (os error 28)"},
      {"failed removal", item(stuck, other_fs + "/stuck"), true,
       "已复制到目标但删除源失败: Permission denied (os error 13)"},
      {"rename across file systems", item(exdev, target + "/exdev"), true, ""},
      {"refused rename", item(denied, target + "/denied"), true, "移动失败: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run({c.item}, c.is_move);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, c.item.from);
    EXPECT_EQ(r[0].to, c.item.to);
    EXPECT_EQ(r[0].ok, c.reason.empty());
    EXPECT_EQ(r[0].reason, c.reason);
  }
  platform::clear_faults();
  // Nothing was replaced and no partial copy stayed behind.
  EXPECT_EQ(file_content(taken), "old");
  EXPECT_EQ(file_content(source), "data");
  EXPECT_FALSE(exists(target + "/folder"));
  EXPECT_FALSE(exists(target + "/fifo"));
  EXPECT_FALSE(exists(other_fs + "/fifo"));
  EXPECT_FALSE(exists(other_fs + "/folder"));
  EXPECT_FALSE(exists(target + "/unwritable"));
  EXPECT_EQ(file_content(folder + "/inside"), "i");
  // A refused rename copies nothing.
  EXPECT_FALSE(exists(target + "/denied"));
  EXPECT_EQ(file_content(denied), "d");
  // The failed removal leaves both files; the rename across file systems
  // was a copy.
  EXPECT_EQ(file_content(stuck), "stuck");
  EXPECT_EQ(file_content(other_fs + "/stuck"), "stuck");
  EXPECT_FALSE(exists(exdev));
  EXPECT_EQ(file_content(target + "/exdev"), "moved by copy");
  fs::remove_all(shm);
}

TEST(TransferRun, TwoSourcesOfOneNameTheSecondStays) {
  TempDir t;
  const std::string target = t.mkdir("target");
  const std::string a = t.write("one/a.txt", "1");
  const std::string b = t.write("two/a.txt", "2");
  const auto items = plan({a, b}, target, TransferPolicy::kRename);
  const auto results = run(items, true);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[1].reason, "目标已存在");
  EXPECT_EQ(file_content(target + "/a.txt"), "1");
  EXPECT_EQ(file_content(b), "2");
}

TEST(TransferRun, CancelPartWayAndItemsThatAreNotOk) {
  TempDir t;
  const std::string target = t.mkdir("target");
  std::vector<TransferPlanItem> items;
  items.push_back({t.write("src/skipped", "s"), t.str() + "/src/skipped", false, "目标同名已跳过"});
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "f" + std::to_string(i);
    items.push_back(item(t.write("src/" + name, name), target + "/" + name));
  }
  CancelFlag cancel;
  std::vector<Progress> reports;
  const ProgressCallback progress = [&](const Progress& p) {
    reports.push_back(p);
    if (p.done == 4) cancel.set();
  };
  const auto results = run_transfer(items, false, progress, cancel);
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].ok, i < 4);
    EXPECT_EQ(results[i].reason, i < 4 ? "" : "已取消");
    EXPECT_EQ(exists(target + "/f" + std::to_string(i + 1)), i < 4);
  }
  ASSERT_EQ(reports.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].done, i + 1);
    EXPECT_EQ(reports[i].total, 10u);
  }
}

}  // namespace
}  // namespace ordalis
