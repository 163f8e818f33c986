// Organize, as the page calls it: classify_preview's checks and plans on
// real folders, classify_apply's moves, and the page's undo through it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::call;
using ordalis::testing::TempDir;
namespace fs = std::filesystem;
namespace pf = platform;

json preview_args(const std::string& dir, const std::string& mode = "byExt", json maps = json::array(),
                  bool other = false, bool skip_hidden = true) {
  return {{"dir", dir}, {"mode", mode}, {"maps", std::move(maps)}, {"other", other}, {"skipHidden", skip_hidden}};
}

json item(const std::string& from, const std::string& to, const std::string& folder, bool ok,
          const std::string& reason) {
  return {{"folder", folder}, {"from", from}, {"ok", ok}, {"reason", reason}, {"to", to}};
}

// A plan as name -> "folder" for a movable item, "folder|reason" for one
// that stays.
std::map<std::string, std::string> verdicts(const json& plan) {
  std::map<std::string, std::string> out;
  for (const json& i : plan) {
    const std::string from = i["from"];
    const std::string name = from.substr(from.rfind('/') + 1);
    std::string v = i["folder"];
    if (!i["ok"].get<bool>()) {
      v += "|" + i["reason"].get<std::string>();
      EXPECT_EQ(i["to"], i["from"]) << name;
    }
    out[name] = v;
  }
  return out;
}

void set_mtime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ClassifyPreview, ByTypeOnlyTheFolderOwnFilesSortedByBytes) {
  TempDir tmp;
  const std::string d = tmp.str();
  for (const char* name : {"readme", "main.rs", "clip.ts", "a.tar.gz", "PHOTO.JPG"}) tmp.write(name, "x");
  tmp.write("sub/inner.png", "x");
  fs::create_directory_symlink(d + "/sub", d + "/to-sub");
  fs::create_symlink(d + "/PHOTO.JPG", d + "/to-photo.jpg");
  ASSERT_EQ(mkfifo((d + "/pipe.mp3").c_str(), 0600), 0);

  for (const std::string& dir : {d, d + "/"}) {
    SCOPED_TRACE(dir);
    const std::string p = d + "/";
    auto reply = call("classify_preview", preview_args(dir));
    ASSERT_TRUE(reply.ok) << reply.text;
    const json want = {
        item(p + "PHOTO.JPG", p + "图片/PHOTO.JPG", "图片", true, ""),
        item(p + "a.tar.gz", p + "压缩包/a.tar.gz", "压缩包", true, ""),
        item(p + "clip.ts", p + "视频/clip.ts", "视频", true, ""),
        item(p + "main.rs", p + "代码/main.rs", "代码", true, ""),
        item(p + "readme", p + "readme", "", false, "未匹配分类，保持原位"),
    };
    EXPECT_EQ(reply.value(), want);
    auto with_other = call("classify_preview", preview_args(dir, "byExt", json::array(), true));
    ASSERT_TRUE(with_other.ok) << with_other.text;
    EXPECT_EQ(with_other.value()[4], item(p + "readme", p + "其他/readme", "其他", true, ""));
  }
  EXPECT_TRUE(fs::exists(d + "/sub/inner.png"));  // a preview changes nothing
  EXPECT_FALSE(fs::exists(d + "/图片"));
}

TEST(ClassifyPreview, HiddenFiles) {
  TempDir tmp;
  tmp.write(".bashrc", "x");
  struct Case {
    bool skip_hidden, other;
    std::map<std::string, std::string> want;
  } cases[] = {
      {true, false, {}},
      {false, false, {{".bashrc", "|未匹配分类，保持原位"}}},
      {false, true, {{".bashrc", "其他"}}},
  };
  for (const Case& c : cases) {
    auto reply = call("classify_preview", preview_args(tmp.str(), "byExt", json::array(), c.other, c.skip_hidden));
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(verdicts(reply.value()), c.want) << c.skip_hidden << c.other;
  }
}

TEST(ClassifyPreview, ModeAndMappingChecksInOrder) {
  TempDir tmp;
  tmp.write("a.jpg", "x");
  tmp.write("readme", "x");
  const std::string bad = "映射须形如 jpg=图片: ";
  struct Case {
    std::string mode;
    json maps;
    std::string error;                        // the refusal, or
    std::map<std::string, std::string> want;  // the plan
  } cases[] = {
      {"byExt", json::array(), "", {{"a.jpg", "图片"}, {"readme", "|未匹配分类，保持原位"}}},
      {"by_ext", {"JPG=照片"}, "", {{"a.jpg", "照片"}, {"readme", "|未匹配分类，保持原位"}}},
      {"byExt", {"jpg=x", "jpg=y"}, "", {{"a.jpg", "y"}, {"readme", "|未匹配分类，保持原位"}}},
      {"byExt", {"jpg =x"}, "", {{"a.jpg", "图片"}, {"readme", "|未匹配分类，保持原位"}}},
      {"byExt", {"=无扩展"}, "", {{"a.jpg", "图片"}, {"readme", "无扩展"}}},
      {"byExt", {"jpg=a=b "}, "", {{"a.jpg", "a=b "}, {"readme", "|未匹配分类，保持原位"}}},
      {"byExt", {"jpg="}, "", {{"a.jpg", "|已在目标位置"}, {"readme", "|未匹配分类，保持原位"}}},
      {"byExt", {"png=p", "jpg"}, bad + "jpg", {}},
      {"byMonth", {"jpg"}, bad + "jpg", {}},
      // A folder that is not one plain name would move files elsewhere.
      {"byExt", {"jpg=../x"}, bad + "jpg=../x", {}},
      {"byExt", {"jpg=/tmp"}, bad + "jpg=/tmp", {}},
      {"byExt", {"jpg=.."}, bad + "jpg=..", {}},
      {"byExt", {"jpg=."}, bad + "jpg=.", {}},
      {"byExt", {std::string("jpg=a\0b", 7)}, bad + std::string("jpg=a\0b", 7), {}},
      // The mode is looked at first.
      {"ByExt", {"jpg"}, "mode 仅支持 byExt / byMonth", {}},
      {"month", json::array(), "mode 仅支持 byExt / byMonth", {}},
      {"", json::array(), "mode 仅支持 byExt / byMonth", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.maps.dump());
    auto reply = call("classify_preview", preview_args(tmp.str(), c.mode, c.maps));
    if (!c.error.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.text, c.error);
    } else {
      ASSERT_TRUE(reply.ok) << reply.text;
      EXPECT_EQ(verdicts(reply.value()), c.want);
    }
  }
  // The mode refusal comes before the folder's.
  EXPECT_EQ(call("classify_preview", preview_args(tmp.str() + "/a.jpg", "ByExt")).text, "mode 仅支持 byExt / byMonth");
}

TEST(ClassifyPreview, ByMonthInUtc) {
  TempDir tmp;
  const std::pair<const char*, int64_t> files[] = {
      {"leap.jpg", 1709251199},   // 2024-02-29 23:59:59
      {"march.txt", 1709251200},  // 2024-03-01 00:00:00
      {"newyear", 1735689600},    // 2025-01-01 00:00:00
      {".late", 1767225599},      // 2025-12-31 23:59:59
      {"old.png", -86400 * 30},   // 1969-12-02
  };
  for (const auto& [name, t] : files) set_mtime(tmp.write(name, "x"), t);
  tmp.write("2024-02/leap.jpg", "already there");
  for (const char* mode : {"byMonth", "by_month"}) {
    // The mapping and "other" play no part by month.
    auto reply = call("classify_preview", preview_args(tmp.str(), mode, {"jpg=照片", "=x"}, true, false));
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(verdicts(reply.value()), (std::map<std::string, std::string>{{".late", "2025-12"},
                                                                           {"leap.jpg", "2024-02|目标已存在同名文件"},
                                                                           {"march.txt", "2024-03"},
                                                                           {"newyear", "2025-01"},
                                                                           {"old.png", "1970-01"}}));
  }
}

TEST(ClassifyPreview, TargetTakenEmptyFolderAndNonFolders) {
  TempDir tmp;
  tmp.write("a.png", "new");
  tmp.write("B.png", "x");
  tmp.write("图片/a.png", "old");
  auto reply = call("classify_preview", preview_args(tmp.str()));
  ASSERT_TRUE(reply.ok) << reply.text;
  const std::string p = tmp.str() + "/";
  EXPECT_EQ(reply.value(), (json{item(p + "B.png", p + "图片/B.png", "图片", true, ""),
                                 item(p + "a.png", p + "a.png", "图片", false, "目标已存在同名文件")}));

  TempDir empty;
  EXPECT_EQ(call("classify_preview", preview_args(empty.str())).value(), json::array());
  ordalis::testing::expect_refuses_non_folders("classify_preview",
                                               [](const std::string& dir) { return preview_args(dir); });
}

TEST(ClassifyApply, MovesWhatItCanThenTheUndoPutsItBack) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a.jpg", "a");
  tmp.write("bad-\xff.jpg", "bad");
  tmp.write("gone.jpg", "g");
  tmp.write("notes.txt", "n");
  tmp.write("main.rs", "m");
  tmp.write("readme", "r");
  auto preview = call("classify_preview", preview_args(d));
  ASSERT_TRUE(preview.ok) << preview.text;
  json ok_items = json::array();
  for (const json& i : preview.value()) {
    if (i["ok"].get<bool>()) ok_items.push_back(i);
  }
  ASSERT_EQ(ok_items.size(), 5u);
  // After the preview: a source vanishes and a file takes the name 文档.
  fs::remove(d + "/gone.jpg");
  tmp.write("文档", "in the way");
  // The items go back as the preview answered them, and readme's item (ok
  // false) is passed over without a result.
  json sent = ok_items;
  sent.push_back(item(d + "/readme", d + "/readme", "", false, "未匹配分类，保持原位"));
  auto applied = call("classify_apply", {{"items", sent}});
  ASSERT_TRUE(applied.ok) << applied.text;
  const json answer = applied.value();
  const std::string p = d + "/";
  const std::string bad = "bad-\xef\xbf\xbd.jpg";
  EXPECT_EQ(answer["results"],
            (json{{{"from", p + "a.jpg"}, {"ok", true}, {"reason", ""}, {"to", p + "图片/a.jpg"}},
                  {{"from", p + bad}, {"ok", true}, {"reason", ""}, {"to", p + "图片/" + bad}},
                  {{"from", p + "gone.jpg"}, {"ok", false}, {"reason", "源文件不存在"}, {"to", p + "图片/gone.jpg"}},
                  {{"from", p + "main.rs"}, {"ok", true}, {"reason", ""}, {"to", p + "代码/main.rs"}},
                  {{"from", p + "notes.txt"},
                   {"ok", false},
                   {"reason", "创建分类目录失败: " + pf::system_error_text(EEXIST)},
                   {"to", p + "文档/notes.txt"}}}));
  EXPECT_EQ(answer["summary"], (json{{"done", 3}, {"total", 5}}));
  EXPECT_EQ(fs::file_size(d + "/图片/bad-\xff.jpg"), 3u);
  EXPECT_TRUE(fs::exists(d + "/图片/a.jpg"));
  EXPECT_TRUE(fs::exists(d + "/代码/main.rs"));
  EXPECT_TRUE(fs::exists(d + "/notes.txt"));
  EXPECT_TRUE(fs::is_regular_file(d + "/文档"));

  // The page's undo: every moved pair turned round, sent once, in the
  // array form of the record.
  json undo = json::array();
  for (const json& r : answer["results"]) {
    if (r["ok"].get<bool>()) undo.push_back(json{r["to"], r["from"], "", true, ""});
  }
  auto undone = call("classify_apply", {{"items", undo}});
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(undone.value()["summary"], (json{{"done", 3}, {"total", 3}}));
  for (const char* name : {"a.jpg", "bad-\xff.jpg", "main.rs", "notes.txt", "readme"}) {
    EXPECT_TRUE(fs::is_regular_file(d + "/" + name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(d + "/图片"));  // emptied folders stay
  EXPECT_TRUE(fs::is_empty(d + "/代码"));
}

// A link standing where a category folder goes is not the category: the
// preview does not offer the move, and the apply, which opens the folders
// below the chosen one without following links, refuses it whenever the
// link came (a hostile neighbour plants it between the two calls). The
// folder the link points to gets nothing and the file stays.
TEST(ClassifyApply, ACategoryLinkNeverTakesTheFileElsewhere) {
  enum class When { kBeforePreview, kBetweenPreviewAndApply };
  const struct {
    std::string name;
    When when;
    bool file_instead = false;  // a plain file in the category's place
  } cases[] = {
      {"link before the preview", When::kBeforePreview},
      {"link between preview and apply", When::kBetweenPreviewAndApply},
      {"file before the preview", When::kBeforePreview, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string d = tmp.mkdir("chosen");
    const std::string other = tmp.mkdir("other");
    tmp.write("chosen/a.txt", "a");
    const auto plant = [&] {
      if (c.file_instead) {
        tmp.write("chosen/文档", "in the way");
      } else {
        fs::create_directory_symlink("../other", d + "/文档");
      }
    };
    if (c.when == When::kBeforePreview) plant();
    auto preview = call("classify_preview", preview_args(d));
    ASSERT_TRUE(preview.ok) << preview.text;
    const json moved = item(d + "/a.txt", d + "/文档/a.txt", "文档", true, "");
    // Its item comes first (a file in the category's place has one too).
    const json planned = preview.value().at(0);
    if (c.when == When::kBeforePreview) {
      EXPECT_EQ(planned, item(d + "/a.txt", d + "/a.txt", "文档", false, "目标已存在同名文件"));
    } else {
      EXPECT_EQ(preview.value(), json{moved});
      plant();
    }
    // The move as an earlier preview offered it.
    auto applied = call("classify_apply", {{"items", json{moved}}});
    ASSERT_TRUE(applied.ok) << applied.text;
    EXPECT_EQ(applied.value()["results"], (json{{{"from", d + "/a.txt"},
                                                 {"ok", false},
                                                 {"reason", "创建分类目录失败: " + pf::system_error_text(EEXIST)},
                                                 {"to", d + "/文档/a.txt"}}}));
    EXPECT_EQ(ordalis::testing::file_content(d + "/a.txt"), "a");
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(fs::symlink_status(d + "/文档").type(), c.file_instead ? fs::file_type::regular : fs::file_type::symlink);
  }
}

TEST(ClassifyApply, ARecordThatCannotBeReadMovesNothing) {
  TempDir tmp;
  const std::string d = tmp.str();
  tmp.write("a.jpg", "a");
  const json good = item(d + "/a.jpg", d + "/图片/a.jpg", "图片", true, "");
  const std::pair<json, std::string> cases[] = {
      {json{good, 5}, "invalid type: integer `5`, expected struct MovePlanItem"},
      {json{good, json{d + "/a.jpg", d + "/b.jpg", "", true}},
       "invalid length 4, expected struct MovePlanItem with 5 elements"},
      {json{good, json{{"from", "x"}, {"to", "y"}, {"ok", true}, {"reason", ""}}}, "missing field `folder`"},
  };
  for (const auto& [items, error] : cases) {
    auto reply = call("classify_apply", {{"items", items}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, error);
  }
  EXPECT_TRUE(fs::exists(d + "/a.jpg"));
  EXPECT_FALSE(fs::exists(d + "/图片"));
  EXPECT_EQ(call("classify_apply", {{"items", json::array()}}).value(),
            (json{{"results", json::array()}, {"summary", {{"done", 0}, {"total", 0}}}}));
}

}  // namespace
}  // namespace ordalis
