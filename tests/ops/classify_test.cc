// Organize: the extension and month rules, the built-in table, and the
// per-file move on real temporary folders.

#include "ops/classify.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::ScopedFault;
using ordalis::testing::TempDir;
namespace fs = std::filesystem;
namespace pf = platform;

TEST(ClassifyExtension, AfterTheLastDotUnlessItStartsTheName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.tar.gz", "gz"}, {"PHOTO.JPG", "jpg"}, {".bashrc", ""},    {"notes", ""},
      {"a.", ""},         {"..x", "x"},         {"ÄRGER.ÄÖ", "äö"}, {"x.İ", "i\xcc\x87"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(classify_extension(name), ext) << name;
}

TEST(MonthFolder, UtcMonthsAndTheEdges) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {1705312800, "2024-01"},  // 2024-01-15 10:00:00
      {1709251199, "2024-02"},  // 2024-02-29 23:59:59
      {1709251200, "2024-03"},  // 2024-03-01 00:00:00
      {1735689600, "2025-01"},  // 2025-01-01 00:00:00
      {1767225599, "2025-12"},  // 2025-12-31 23:59:59
      {0, "1970-01"},
      {-86400 * 400, "1970-01"},   // before 1970
      {253402300800, "10000-01"},  // five-digit years stay whole
      {INT64_MAX, "32767-12"},     // beyond the calendar
  };
  for (const auto& [seconds, folder] : cases) EXPECT_EQ(month_folder(seconds), folder) << seconds;
}

TEST(DefaultCategories, SevenRulesInOrderFirstListingWins) {
  const auto rules = default_categories();
  std::vector<std::string> folders;
  size_t entries = 0;
  std::set<std::string> distinct;
  for (const CategoryRule& r : rules) {
    folders.push_back(r.folder);
    entries += r.extensions.size();
    distinct.insert(r.extensions.begin(), r.extensions.end());
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"图片", "文档", "音频", "视频", "压缩包", "安装包", "代码"}));
  EXPECT_EQ(entries, 87u);
  EXPECT_EQ(distinct.size(), 86u);
  EXPECT_EQ(rules[3].extensions[10], "ts");
  EXPECT_EQ(rules[6].extensions[1], "ts");

  // The planner takes the first rule: ts goes to 视频, not 代码.
  TempDir tmp;
  tmp.write("clip.ts", "x");
  auto plan = plan_classification(tmp.str(), tmp.str(), {});
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].folder, "视频");
}

TEST(PlanClassification, AnUnlistableFolderIsAnError) {
  TempDir tmp;
  ScopedFault fault(pf::FaultOp::kListDir, tmp.str(), EACCES);
  auto plan = plan_classification("page-text", tmp.str(), {});
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), "无法读取目录 page-text: " + pf::system_error_text(EACCES));
}

struct MoveCase {
  const char* name;
  std::string from;  // relative to the folder
  std::string to;
  std::string reason;  // "" when the move succeeds
};

TEST(ApplyMoveItem, ChecksJustBeforeAndNeverReplaces) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a.png", "a");
  tmp.write("b.png", "b");
  tmp.write("图片/b.png", "old");
  tmp.write("c.png", "c");
  tmp.write("文档", "a file where the folder should be");
  tmp.write("f.png", "f");
  ScopedFault fault(pf::FaultOp::kRename, d + "/f.png", EXDEV);
  tmp.write("k.zip", "k");
  pf::inject_fault(pf::FaultOp::kRename, d + "/k.zip", EXDEV);
  // Links below the folder a move stays in, to a folder elsewhere.
  TempDir elsewhere;
  elsewhere.write("i.mp4", "theirs");
  tmp.write("g.mp3", "g");
  fs::create_directory_symlink(elsewhere.path(), d + "/音频");
  tmp.write("h.png", "h");
  fs::create_directory_symlink(elsewhere.path(), d + "/图片/链");
  fs::create_directory_symlink(elsewhere.path(), d + "/视频");
  const MoveCase cases[] = {
      {"moved, folders made", "a.png", "图片/深/a.png", ""},
      {"source gone", "gone.png", "图片/gone.png", "源文件不存在"},
      {"target taken", "b.png", "图片/b.png", "目标已存在"},
      {"file in the folder's way", "c.png", "文档/c.png", "创建分类目录失败: " + pf::system_error_text(EEXIST)},
      {"rename refused, no copy", "f.png", "图片/f.png", "移动失败: " + pf::system_error_text(EXDEV)},
      {"rename refused, the folders made for it go", "k.zip", "压缩包/深/k.zip",
       "移动失败: " + pf::system_error_text(EXDEV)},
      {"link where the folder goes", "g.mp3", "音频/g.mp3", "创建分类目录失败: " + pf::system_error_text(EEXIST)},
      {"link further down the way", "h.png", "图片/链/h.png", "创建分类目录失败: " + pf::system_error_text(EEXIST)},
      {"link among the source's folders (an undo)", "视频/i.mp4", "i.mp4", "源文件不存在"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MovePlanItem item{d + "/" + c.from, d + "/" + c.to, "ignored", true, ""};
    const TransferPlanItem r = apply_move_item(item);
    EXPECT_EQ(r.from, item.from);
    EXPECT_EQ(r.to, item.to);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.ok, c.reason.empty());
  }
  EXPECT_FALSE(fs::exists(d + "/a.png"));
  EXPECT_TRUE(fs::exists(d + "/图片/深/a.png"));
  EXPECT_TRUE(fs::exists(d + "/b.png"));
  EXPECT_EQ(fs::file_size(d + "/图片/b.png"), 3u);
  EXPECT_TRUE(fs::exists(d + "/c.png"));
  EXPECT_TRUE(fs::is_regular_file(d + "/文档"));
  EXPECT_TRUE(fs::exists(d + "/f.png"));
  EXPECT_FALSE(fs::exists(d + "/图片/f.png"));
  EXPECT_TRUE(fs::exists(d + "/k.zip"));
  EXPECT_FALSE(fs::exists(d + "/压缩包"));
  EXPECT_TRUE(fs::exists(d + "/g.mp3"));
  EXPECT_TRUE(fs::exists(d + "/h.png"));
  EXPECT_FALSE(fs::exists(d + "/i.mp4"));
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator{}), 1);
  EXPECT_EQ(ordalis::testing::file_content(elsewhere.str() + "/i.mp4"), "theirs");
}

TEST(ApplyMovePlan, OnlyOkItemsInOrderAndAFailureStopsNothing) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a", "a");
  tmp.write("b", "b");
  const std::vector<MovePlanItem> items = {
      {d + "/a", d + "/x/a", "x", true, ""},
      {d + "/b", d + "/x/b", "x", false, "目标已存在同名文件"},  // passed over
      {d + "/missing", d + "/x/missing", "x", true, ""},
      {d + "/x/a", d + "/a", "", true, ""},  // and back again
  };
  const auto results = apply_move_plan(items);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[1].reason, "源文件不存在");
  EXPECT_TRUE(results[2].ok);
  EXPECT_EQ(results[2].from, d + "/x/a");
  EXPECT_TRUE(fs::exists(d + "/a"));
  EXPECT_TRUE(fs::exists(d + "/b"));
  EXPECT_TRUE(fs::is_directory(d + "/x"));  // an emptied folder stays
}

}  // namespace
}  // namespace ordalis
