// The one apply step, on real folders: the checks before each item, the
// order of results, and that nothing is ever replaced, whatever the action.

#include "ops/kit/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::ScopedFault;
using testing::TempDir;
namespace fs = std::filesystem;

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PlanItem item(const std::string& from, const std::string& to, bool ok = true) {
  return {from, to, fs::path(to).filename().string(), ok, ""};
}

struct Outcome {
  bool ok;
  std::string reason;
  bool operator==(const Outcome&) const = default;
};

std::vector<Outcome> outcomes(const std::vector<TransferPlanItem>& results) {
  std::vector<Outcome> out;
  for (const TransferPlanItem& r : results) out.push_back({r.ok, r.reason});
  return out;
}

TEST(ApplyRenamePlan, OnlyOkItemsInOrderEachCheckedAgain) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a", "A");
  tmp.write("b", "B");
  tmp.write("c", "C");
  tmp.write("taken", "T");
  tmp.mkdir("sub");
  const std::vector<PlanItem> plan = {
      item(d + "/a", d + "/a2"),       item(d + "/b", d + "/never", false),
      item(d + "/gone", d + "/gone2"),                                         // moved away since the preview
      item(d + "/b", d + "/a2"),                                               // the target the first item took
      item(d + "/c", d + "/c"),                                                // to == from finds the file itself
      item(d + "/c", d + "/taken"),    item(d + "/c", d + "/no/such/folder"),  // the system's text
      item(d + "/sub", d + "/sub2"),                                           // a folder is renamed as the plan says
      item(d + "/c", d + "/C"),  // letter case alone, on a volume that respects it
  };
  const auto results = apply_rename_plan(plan);
  const std::vector<Outcome> want = {
      {true, ""},
      {false, "源文件不存在"},
      {false, "目标已存在"},
      {false, "目标已存在"},
      {false, "目标已存在"},
      {false, "重命名失败: No such file or directory (os error 2)"},
      {true, ""},
      {true, ""},
  };
  EXPECT_EQ(outcomes(results), want);
  ASSERT_EQ(results.size(), 8u);
  // Every result names the planned paths, whatever its outcome.
  EXPECT_EQ(results[1].from, d + "/gone");
  EXPECT_EQ(results[1].to, d + "/gone2");
  EXPECT_EQ(results[5].to, d + "/no/such/folder");
  EXPECT_EQ(content_of(d + "/a2"), "A");
  EXPECT_EQ(content_of(d + "/b"), "B");
  EXPECT_EQ(content_of(d + "/taken"), "T");
  EXPECT_EQ(content_of(d + "/C"), "C");
  EXPECT_FALSE(fs::exists(d + "/c"));
  EXPECT_TRUE(fs::is_directory(d + "/sub2"));
}

TEST(ApplyRenamePlan, NothingToDo) {
  TempDir tmp;
  const std::string a = tmp.write("a", "A");
  EXPECT_TRUE(apply_rename_plan({}).empty());
  const std::vector<PlanItem> none_ok = {item(a, a + "1", false), item(a, a + "2", false)};
  EXPECT_TRUE(apply_rename_plan(none_ok).empty());
  EXPECT_TRUE(fs::exists(a));
}

TEST(ApplyRenamePlan, LinksAtEitherEnd) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a", "A");
  ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (d + "/dangling-source").c_str()), 0);
  const std::vector<PlanItem> plan = {item(d + "/a", d + "/dangling"), item(d + "/dangling-source", d + "/x")};
  EXPECT_EQ(outcomes(apply_rename_plan(plan)), (std::vector<Outcome>{{false, "目标已存在"}, {false, "源文件不存在"}}));
  // The link at the target stays a link to where it pointed.
  EXPECT_EQ(fs::read_symlink(d + "/dangling"), "nowhere");
  EXPECT_EQ(content_of(d + "/a"), "A");
}

TEST(ApplyRenamePlan, UndoRestoresWhatIsStillFree) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("one.txt", "1");
  tmp.write("two.txt", "2");
  const auto done =
      apply_rename_plan(std::vector{item(d + "/one.txt", d + "/001.txt"), item(d + "/two.txt", d + "/002.txt")});
  ASSERT_EQ(outcomes(done), (std::vector<Outcome>{{true, ""}, {true, ""}}));
  tmp.write("two.txt", "new");  // the old name is taken again meanwhile
  std::vector<PlanItem> undo;
  for (const TransferPlanItem& r : done) undo.push_back(item(r.to, r.from));
  EXPECT_EQ(outcomes(apply_rename_plan(undo)), (std::vector<Outcome>{{true, ""}, {false, "目标已存在"}}));
  EXPECT_EQ(content_of(d + "/one.txt"), "1");
  EXPECT_EQ(content_of(d + "/002.txt"), "2");
  EXPECT_EQ(content_of(d + "/two.txt"), "new");
}

TEST(ApplyRenamePlan, PageTextsAndFailingRenames) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("bad-\xff.txt", "B");
  const std::string a = tmp.write("a", "A");
  // The name as the page shows it finds the one file behind it.
  const std::vector<PlanItem> plan = {item(d + "/bad-\xef\xbf\xbd.txt", d + "/good.txt"), item(a, d + "/b")};
  ScopedFault denied(platform::FaultOp::kRename, a, EACCES);
  EXPECT_EQ(outcomes(apply_rename_plan(plan)),
            (std::vector<Outcome>{{true, ""}, {false, "重命名失败: Permission denied (os error 13)"}}));
  EXPECT_EQ(content_of(d + "/good.txt"), "B");
  EXPECT_EQ(content_of(a), "A");
  // A path holding NUL names no file.
  EXPECT_EQ(apply_rename_item(item(a + std::string("\0", 1), d + "/z")).reason, "源文件不存在");
}

// What every action shares: a taken target, a dangling link included, is
// refused before the action; a target that appears after the look
// (played by a look-up that fails while a file is there) is refused by
// the action itself and keeps its content; a new name that cannot keep
// the source's bytes touches nothing. The source is always the page's
// text of a name that is not UTF-8.
TEST(ApplyStep, EveryActionRefusesTakenTargetsAndTouchesNothingThen) {
  enum class Target { kAppearsAfterTheLook, kDanglingLink, kBytesNotKept };
  struct Case {
    std::string name;
    ApplyAction action;
    Target target;
    bool other_file_system = false;  // the rename fails as between two
    std::string reason;
  };
  const std::string exists = platform::system_error_text(EEXIST);
  const struct {
    std::string name;
    ApplyAction action;
    std::string failed;  // the action's own failure, before the system's text
  } actions[] = {
      {"rename", ApplyAction::kRename, "重命名失败: "},
      {"organize move", ApplyAction::kMakeParentAndRename, "移动失败: "},
      {"copy", ApplyAction::kCopy, "复制失败: "},
      {"move", ApplyAction::kMove, "移动失败: "},
  };
  std::vector<Case> cases;
  for (const auto& [name, action, failed] : actions) {
    cases.push_back(
        {name + ", target appears after the look", action, Target::kAppearsAfterTheLook, false, failed + exists});
    cases.push_back({name + ", dangling link at the target", action, Target::kDanglingLink, false, "目标已存在"});
    cases.push_back(
        {name + ", bytes not kept", action, Target::kBytesNotKept, false, std::string(platform::kNameBytesNotKept)});
  }
  // A move by copy that finds the target taken keeps its source.
  cases.push_back({"move to another file system, target appears after the look", ApplyAction::kMove,
                   Target::kAppearsAfterTheLook, true, "移动失败: " + exists});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string d = tmp.str();
    const std::string source = tmp.write("bad-\xff.txt", "src");
    tmp.mkdir("out");
    std::string to = d + "/out/new.txt";
    if (c.target == Target::kAppearsAfterTheLook) {
      tmp.write("out/new.txt", "old");
      platform::inject_fault(platform::FaultOp::kStat, to, ENOENT);
    } else if (c.target == Target::kDanglingLink) {
      ASSERT_EQ(symlink("nowhere", to.c_str()), 0);
    } else {
      to = d + "/out/new-\xef\xbf\xbd\xef\xbf\xbd.txt";  // two for the source's one
    }
    if (c.other_file_system) platform::inject_fault(platform::FaultOp::kRename, source, EXDEV);
    const std::string from = d + "/bad-\xef\xbf\xbd.txt";
    const TransferPlanItem r = apply_step(from, to, c.action);
    platform::clear_faults();
    EXPECT_EQ(r.from, from);
    EXPECT_EQ(r.to, to);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(content_of(source), "src");
    if (c.target == Target::kAppearsAfterTheLook) {
      EXPECT_EQ(content_of(to), "old");
    } else if (c.target == Target::kDanglingLink) {
      EXPECT_EQ(fs::read_symlink(to), "nowhere");
    } else {
      EXPECT_TRUE(fs::is_empty(d + "/out"));
    }
  }
}

}  // namespace
}  // namespace ordalis
