// ctest-labels: tsan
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

#include "ops/classify.h"
#include "ops/hygiene.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "platform/write.h"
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

void PrintTo(const Outcome& o, std::ostream* os) { *os << "{" << o.ok << ", \"" << o.reason << "\"}"; }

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

// A folder on another file system than the temporary folders (tmpfs), so
// that a move there copies; removed with what it holds.
struct OtherFileSystemDir {
  std::string path;
  OtherFileSystemDir() {
    char name[] = "/dev/shm/ordalis-plan-XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~OtherFileSystemDir() {
    if (!path.empty()) fs::remove_all(path);
  }
};

// Every tool that names an entry, on the drives users plug in (no rename
// flags, no hard links, no unnamed files; on FAT no Unix mode or times
// and no folder over a folder): a free name is taken, with nothing else
// left beside it; a name planted before the step, or at the moment the
// step names its entry (where a plain rename would replace it), is never
// replaced, and the source stays whole.
TEST(NamingTools, OnDrivesWithoutRenameFlagsLinksOrModes) {
  using testing::Drive;
  enum class Plant { kNone, kBefore, kWhileNaming };
  const std::string taken = "重命名失败: " + platform::system_error_text(EEXIST);
  const auto outcome_of = [](const TransferPlanItem& r) { return Outcome{r.ok, r.reason}; };
  const auto created = [](const Result<platform::CreateOutcome>& r) {
    if (!r) return Outcome{false, r.error()};
    return *r == platform::CreateOutcome::kWritten ? Outcome{true, ""} : Outcome{false, "taken"};
  };
  const auto written = [](const Result<void>& r) { return r ? Outcome{true, ""} : Outcome{false, r.error()}; };
  struct Tool {
    std::string name;
    bool folder = false;          // what is named is a folder (holding "inner")
    bool from_elsewhere = false;  // the source is on another file system
    bool keeps_source = false;    // a copy; a text file has none
    bool text = false;            // the source is the content "mine"
    std::string to;               // relative to the drive
    std::function<Outcome(const std::string& from, const std::string& to)> step;
    std::string taken_before, taken_while_naming;  // the reasons; "" where planting means nothing
    std::string refused_on_fat;                    // the reason on FAT with nothing planted; "" when done
  };
  const auto copies = [](ApplyAction action) {
    return [action](const std::string& from, const std::string& to) {
      const TransferPlanItem one{from, to, true, ""};
      return outcomes(apply_copies(std::span(&one, 1), action, CancelFlag(), {})).front();
    };
  };
  const Tool tools[] = {
      {"copy", false, false, true, false, "out/a", copies(ApplyAction::kCopy), "目标已存在", "目标已存在"},
      {"move within the drive", false, false, false, false, "out/a", copies(ApplyAction::kMove), "目标已存在",
       "移动失败: " + platform::system_error_text(EEXIST)},
      {"move onto the drive", false, true, false, false, "out/a", copies(ApplyAction::kMove), "目标已存在",
       "目标已存在"},
      {"rename a file", false, false, false, false, "src/b",
       [&](const std::string& from, const std::string& to) { return outcome_of(apply_rename_item(item(from, to))); },
       "目标已存在", taken},
      // fusefat would give the renamed folder an empty listing.
      {"rename a folder", true, false, false, false, "src/b",
       [&](const std::string& from, const std::string& to) { return outcome_of(apply_rename_item(item(from, to))); },
       "目标已存在", taken, "重命名失败: " + platform::system_error_text(EOPNOTSUPP)},
      {"organize", false, false, false, false, "src/图片/a",
       [&](const std::string& from, const std::string& to) {
         const MovePlanItem move{from, to, "图片", true, ""};
         return outcome_of(apply_move_plan(std::span(&move, 1)).front());
       },
       "目标已存在", "移动失败: " + platform::system_error_text(EEXIST)},
      {"the filename fix", false, false, false, false, "src/b",
       [&](const std::string& from, const std::string&) {
         const HygieneIssue issue{from, "a", {"x"}, "b", true};
         return outcome_of(apply_hygiene_fixes(std::span(&issue, 1)).front());
       },
       "目标已存在", taken},
      {"a new text file beside a folder", false, false, false, true, "out/a",
       [&](const std::string&, const std::string& to) { return created(platform::write_new_file(to, "mine")); },
       "taken", "taken"},
      {"a new text file", false, false, false, true, "out/a",
       [&](const std::string&, const std::string& to) { return written(platform::write_file(to, "mine")); }, "", ""},
      {"a text file written over", false, false, false, true, "out/a",
       [&](const std::string&, const std::string& to) {
         std::ofstream(to) << "a much longer old content";
         return written(platform::write_file(to, "mine"));
       },
       "", ""},
  };
  for (const Drive drive : testing::kDrives) {
    for (const Tool& tool : tools) {
      for (const Plant plant : {Plant::kNone, Plant::kBefore, Plant::kWhileNaming}) {
        if (plant != Plant::kNone && tool.taken_before.empty()) continue;
        SCOPED_TRACE(std::string(testing::drive_name(drive)) + ", " + tool.name + ", planted " +
                     (plant == Plant::kNone     ? "nothing"
                      : plant == Plant::kBefore ? "before"
                                                : "while naming"));
        TempDir t;
        OtherFileSystemDir other;
        ASSERT_FALSE(other.path.empty());
        const std::string d = t.str();
        t.mkdir("out");
        std::string from;
        if (tool.folder) {
          from = t.mkdir("src/a");
          t.write("src/a/inner", "mine");
        } else if (!tool.text) {
          from = tool.from_elsewhere ? other.path + "/a" : t.write("src/a", "mine");
          if (tool.from_elsewhere) std::ofstream(from) << "mine";
        }
        const std::string to = d + "/" + tool.to;
        // What another program puts there: a file, or for a folder an
        // empty folder, the one entry a folder's plain rename replaces.
        const auto plant_theirs = [&] {
          fs::create_directories(fs::path(to).parent_path());
          if (tool.folder) {
            fs::create_directory(to);
          } else {
            std::ofstream(to) << "theirs";
          }
        };
        if (plant == Plant::kBefore) plant_theirs();
        testing::ScopedDrive scoped(drive, d);
        // The moment the entry gets its name: keyed by the source for a
        // rename, by the new file for a copy or a text file.
        const bool keyed_by_new_file = tool.text || tool.keeps_source || tool.from_elsewhere;
        if (plant == Plant::kWhileNaming)
          platform::inject_hook(platform::FaultOp::kNoReplace, keyed_by_new_file ? to : from, plant_theirs);
        const Outcome got = tool.step(from, to);
        platform::clear_faults();
        const std::string refused = drive == Drive::kFat ? tool.refused_on_fat : "";
        if (plant == Plant::kNone && !refused.empty()) {
          EXPECT_EQ(got, (Outcome{false, refused}));
          EXPECT_EQ(content_of(from + "/inner"), "mine");
          EXPECT_FALSE(fs::exists(to));
        } else if (plant == Plant::kNone) {
          EXPECT_EQ(got, (Outcome{true, ""}));
          EXPECT_EQ(content_of(tool.folder ? to + "/inner" : to), "mine");
          if (tool.folder && fs::is_directory(to)) {
            EXPECT_EQ(testing::folder_names(to), std::vector<std::string>{"inner"});
          }
          EXPECT_EQ(fs::exists(from), tool.keeps_source);
        } else {
          EXPECT_EQ(got, (Outcome{false, plant == Plant::kBefore ? tool.taken_before : tool.taken_while_naming}));
          if (tool.folder) {
            EXPECT_TRUE(fs::is_directory(to) && fs::is_empty(to));
          } else {
            EXPECT_EQ(content_of(to), "theirs");
          }
          if (!tool.text) {
            EXPECT_EQ(content_of(tool.folder ? from + "/inner" : from), "mine");
          }
        }
        // Nothing beside the new name but the source where it stays: no
        // reserved name, no temporary.
        std::vector<std::string> beside;
        if (fs::exists(fs::symlink_status(to))) beside.push_back(fs::path(to).filename());
        if (fs::exists(from) && fs::path(from).parent_path() == fs::path(to).parent_path())
          beside.push_back(fs::path(from).filename());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(fs::is_directory(fs::path(to).parent_path()) ? testing::folder_names(fs::path(to).parent_path())
                                                               : std::vector<std::string>{},
                  beside);
      }
    }
  }
}

// Copies and moves in batches end as one item after another would: the
// same results in the same order, each counted once its file is named (a
// move's source gone), whatever the batch's bounds, with failures, names
// taken by an earlier item of the same batch, sources that an earlier
// item makes or removes, and renames among the waiting copies.
TEST(ApplyCopies, BatchedResultsAreThoseOfOneItemAfterAnother) {
  const std::string no_space = platform::system_error_text(ENOSPC);
  const std::string io_error = platform::system_error_text(EIO);
  const std::string denied = platform::system_error_text(EACCES);
  const struct {
    std::string name;
    CopyBatchLimits limits;
  } bounds[] = {{"one file a batch", {.files = 1}},
                {"three files a batch", {.files = 3}},
                {"100 KB a batch", {.bytes = 100000}},
                {"the default bounds", {}}};
  for (const bool is_move : {false, true}) {
    for (const auto& bound : bounds) {
      SCOPED_TRACE(std::string(is_move ? "move, " : "copy, ") + bound.name);
      TempDir t;
      OtherFileSystemDir other;
      ASSERT_FALSE(other.path.empty());
      const std::string o = other.path;
      const std::string s = t.str() + "/src";
      for (const char* name : {"a", "b", "c", "d", "e", "f"})
        t.write(std::string("src/") + name, std::string(40000, *name));
      std::ofstream(o + "/pre") << "pre";
      const std::string failed = is_move ? "移动失败: " : "复制失败: ";
      const struct {
        TransferPlanItem item;
        std::string copy_reason, move_reason;
      } rows[] = {
          {{s + "/a", o + "/a", true, ""}, "", ""},
          {{s + "/b", o + "/a", true, ""}, "目标已存在", "目标已存在"},  // named by the one before
          {{s + "/gone", o + "/gone", true, ""}, "源文件不存在", "源文件不存在"},
          {{s + "/c", o + "/c", true, ""}, failed + no_space, failed + no_space},
          {{s + "/d", o + "/d", true, ""}, failed + io_error, failed + io_error},  // its flush fails
          {{o + "/a", o + "/a2", true, ""}, "", ""},                               // the first item's copy
          {{s + "/e", o + "/e", true, ""}, "", ""},
          {{s + "/e", o + "/e2", true, ""}, "", "源文件不存在"},  // moved by the one before
          {{s + "/f", o + "/f", true, ""}, "", "已复制到目标但删除源失败: " + denied},
          {{o + "/pre", o + "/f", true, ""}, "目标已存在", "目标已存在"},  // a rename while that copy waits
      };
      platform::inject_fault(platform::FaultOp::kWrite, o + "/c", ENOSPC);
      platform::inject_fault(platform::FaultOp::kFlush, o + "/d", EIO);
      platform::inject_fault(platform::FaultOp::kRemove, s + "/f", EACCES);
      std::vector<TransferPlanItem> items;
      for (const auto& row : rows) items.push_back(row.item);
      size_t counted = 0;
      const auto count = [&] {
        ASSERT_LT(counted, std::size(rows));
        const auto& row = rows[counted++];
        if (!(is_move ? row.move_reason : row.copy_reason).empty()) return;
        EXPECT_TRUE(fs::exists(row.item.to)) << "counted before it was named: " << row.item.to;
        if (is_move && row.item.from.starts_with(s)) {
          EXPECT_FALSE(fs::exists(row.item.from)) << row.item.from;
        }
      };
      const auto results =
          apply_copies(items, is_move ? ApplyAction::kMove : ApplyAction::kCopy, CancelFlag(), count, bound.limits);
      platform::clear_faults();
      EXPECT_EQ(counted, std::size(rows));
      ASSERT_EQ(results.size(), std::size(rows));
      for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string& reason = is_move ? rows[i].move_reason : rows[i].copy_reason;
        EXPECT_EQ(results[i].from, rows[i].item.from) << i;
        EXPECT_EQ(results[i].to, rows[i].item.to) << i;
        EXPECT_EQ(outcomes({results[i]}), (std::vector<Outcome>{{reason.empty(), reason}})) << i;
      }
      // Nothing but the named copies, and no source lost.
      if (is_move) {
        EXPECT_EQ(testing::folder_names(o), (std::vector<std::string>{"a2", "e", "f", "pre"}));
        EXPECT_EQ(testing::folder_names(s), (std::vector<std::string>{"b", "c", "d", "f"}));
      } else {
        EXPECT_EQ(testing::folder_names(o), (std::vector<std::string>{"a", "a2", "e", "e2", "f", "pre"}));
        EXPECT_EQ(testing::folder_names(s), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
        EXPECT_EQ(content_of(o + "/e2"), std::string(40000, 'e'));
      }
      EXPECT_EQ(content_of(o + "/a2"), std::string(40000, 'a'));
      EXPECT_EQ(content_of(o + "/pre"), "pre");
    }
  }
}

// A name someone takes while a copy waits to be named is not replaced:
// the copy goes, the other file stays, and a move keeps its source; the
// copies around it are named. On every road a new file can take.
TEST(ApplyCopies, ANameTakenWhileTheCopyWaitsStaysTheOtherFile) {
  for (const bool is_move : {false, true}) {
    for (const testing::NewFileRoad road : testing::kNewFileRoads) {
      SCOPED_TRACE(std::string(is_move ? "move, " : "copy, ") + testing::road_name(road));
      TempDir t;
      OtherFileSystemDir other;
      ASSERT_FALSE(other.path.empty());
      const std::string o = other.path;
      std::vector<TransferPlanItem> items;
      for (const char* name : {"a", "b", "c"}) {
        const std::string to = o + "/" + name;
        items.push_back({t.write(std::string("src/") + name, name), to, true, ""});
        if (road != testing::NewFileRoad::kUnnamed)
          platform::inject_fault(platform::FaultOp::kUnnamedFile, to, EOPNOTSUPP);
        if (road == testing::NewFileRoad::kHiddenLinked)
          platform::inject_fault(platform::FaultOp::kNoReplace, to, EINVAL);
      }
      // While "c" is copied, "a" and "b" wait, whole and unnamed.
      platform::inject_read_hook(items[2].from, [&] {
        if (!fs::exists(o + "/b")) std::ofstream(o + "/b") << "theirs";
      });
      const auto results = apply_copies(items, is_move ? ApplyAction::kMove : ApplyAction::kCopy, CancelFlag(), {});
      platform::clear_faults();
      EXPECT_EQ(outcomes(results), (std::vector<Outcome>{{true, ""}, {false, "目标已存在"}, {true, ""}}));
      EXPECT_EQ(content_of(o + "/b"), "theirs");
      EXPECT_EQ(content_of(o + "/a"), "a");
      EXPECT_EQ(testing::folder_names(o), (std::vector<std::string>{"a", "b", "c"}));
      const std::vector<std::string> sources_left =
          is_move ? std::vector<std::string>{"b"} : std::vector<std::string>{"a", "b", "c"};
      EXPECT_EQ(testing::folder_names(t.str() + "/src"), sources_left);
    }
  }
}

// A cancel while copies wait discards them: what was named before stays,
// nothing after it gets a name, no temporary is left, no source is lost.
TEST(ApplyCopies, ACancelDiscardsTheWaitingCopies) {
  for (const bool is_move : {false, true}) {
    for (const testing::NewFileRoad road : {testing::NewFileRoad::kUnnamed, testing::NewFileRoad::kHidden}) {
      SCOPED_TRACE(std::string(is_move ? "move, " : "copy, ") + testing::road_name(road));
      TempDir t;
      OtherFileSystemDir other;
      ASSERT_FALSE(other.path.empty());
      std::vector<TransferPlanItem> items;
      for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string to = other.path + "/" + name;
        items.push_back({t.write("src/" + name, name), to, true, ""});
        if (road == testing::NewFileRoad::kHidden)
          platform::inject_fault(platform::FaultOp::kUnnamedFile, to, EOPNOTSUPP);
      }
      // f0 and f1 fill the first batch; the cancel comes while f3 is
      // copied, with f2 waiting.
      CancelFlag cancel;
      platform::inject_read_hook(items[3].from, [&] { cancel.set(); });
      size_t counted = 0;
      const auto results = apply_copies(items, is_move ? ApplyAction::kMove : ApplyAction::kCopy, cancel,
                                        [&] { ++counted; }, {.files = 2});
      platform::clear_faults();
      ASSERT_EQ(results.size(), 6u);
      for (size_t i = 0; i < 6; ++i) {
        const Outcome expected = i < 2 ? Outcome{true, ""} : Outcome{false, "已取消"};
        EXPECT_EQ(outcomes({results[i]}), std::vector<Outcome>{expected}) << i;
      }
      EXPECT_EQ(counted, 2u);
      EXPECT_EQ(testing::folder_names(other.path), (std::vector<std::string>{"f0", "f1"}));
      const std::vector<std::string> sources_left = is_move
                                                        ? std::vector<std::string>{"f2", "f3", "f4", "f5"}
                                                        : std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"};
      EXPECT_EQ(testing::folder_names(t.str() + "/src"), sources_left);
    }
  }
}

}  // namespace
}  // namespace ordalis
