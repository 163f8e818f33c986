// Folder browsing, new folders and the file manager, on real folders.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::call;
using ordalis::testing::MixedFolder;
using ordalis::testing::Reply;
using ordalis::testing::ScopedFault;
using ordalis::testing::TempDir;
namespace pf = platform;

const std::string kDenied = "Permission denied (os error 13)";

std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> out;
  for (const json& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

json browse(const std::string& path, bool show_files, bool skip_hidden) {
  auto reply = call("browse_dir", {{"path", path}, {"showFiles", show_files}, {"skipHidden", skip_hidden}});
  EXPECT_TRUE(reply.ok) << reply.text;
  return reply.ok ? reply.value() : json();
}

TEST(BrowseDir, FoldersAndEveryOtherEntrySortedByFoldedName) {
  MixedFolder f;
  struct Case {
    bool show_files, skip_hidden;
    std::vector<std::string> dirs, files;
  };
  const std::vector<std::string> all_files = {".env", "a.txt",    "a.txt.bak", "B.txt", "bad-\xef\xbf\xbd.txt",
                                              "fifo", "link-dir", "link-file"};
  const Case cases[] = {
      {true, false, {".git", "_notes", "Alpha", "sub"}, all_files},
      {true, true, {"_notes", "Alpha", "sub"}, {all_files.begin() + 1, all_files.end()}},
      {false, false, {".git", "_notes", "Alpha", "sub"}, {}},
      {false, true, {"_notes", "Alpha", "sub"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "showFiles " << c.show_files << " skipHidden " << c.skip_hidden);
    const json answer = browse(f.dir, c.show_files, c.skip_hidden);
    EXPECT_EQ(names_of(answer["dirs"]), c.dirs);
    EXPECT_EQ(names_of(answer["files"]), c.files);
    for (const json& d : answer["dirs"]) EXPECT_EQ(d, (json{{"name", d["name"]}, {"isDir", true}, {"size", 0}}));
    for (const json& e : answer["files"]) EXPECT_FALSE(e["isDir"].get<bool>());
  }
  // A link's size is its own, not its target's.
  const json answer = browse(f.dir, true, false);
  for (const json& e : answer["files"]) {
    const std::string name = e["name"];
    const uint64_t want = name == "link-dir"    ? 3
                          : name == "link-file" ? 5
                          : name == "fifo"      ? 0
                          : name == "B.txt"     ? 2
                          : name == ".env"      ? 3
                          : name == "a.txt.bak" ? 4
                                                : 1;
    EXPECT_EQ(e["size"], want) << name;
  }
}

TEST(BrowseDir, NamesEqualAfterFoldingKeepTheListingOrder) {
  TempDir tmp;
  for (const char* name : {"b.txt", "A.txt", "a.txt", "README", "Readme"}) tmp.write(name, "");
  std::vector<std::string> listed;
  const auto entries = pf::list_directory(tmp.str()).value();
  for (const auto& e : entries) listed.push_back(e.name);
  auto listed_first = [&](const std::string& x, const std::string& y) {
    return std::find(listed.begin(), listed.end(), x) < std::find(listed.begin(), listed.end(), y);
  };
  const std::vector<std::string> got = names_of(browse(tmp.str(), true, false)["files"]);
  const std::string a1 = listed_first("A.txt", "a.txt") ? "A.txt" : "a.txt";
  const std::string a2 = a1 == "A.txt" ? "a.txt" : "A.txt";
  const std::string r1 = listed_first("README", "Readme") ? "README" : "Readme";
  const std::string r2 = r1 == "README" ? "Readme" : "README";
  EXPECT_EQ(got, (std::vector<std::string>{a1, a2, "b.txt", r1, r2}));
}

TEST(BrowseDir, PathFormsParentAndName) {
  MixedFolder f;
  const std::string parent(pf::parent_path(f.dir).value());
  const std::string base(pf::last_component(f.dir).value());
  struct Case {
    std::string path;
    json parent;
    std::string name;
  };
  const Case cases[] = {
      {f.dir, parent, base},
      {f.dir + "/", parent, base},  // the trailing separator stays in the answer's path
      {f.dir + "/sub", f.dir, "sub"},
      {f.dir + "/link-dir", f.dir, "link-dir"},
      {"/", nullptr, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const json answer = browse(c.path, true, false);
    EXPECT_EQ(answer["path"], c.path);
    EXPECT_EQ(answer["parent"], c.parent);
    EXPECT_EQ(answer["name"], c.name);
  }
  // Listing a link to a folder lists the folder it points to.
  EXPECT_EQ(names_of(browse(f.dir + "/link-dir", true, false)["files"]), std::vector<std::string>{"inner.txt"});
}

TEST(BrowseDir, NoPathListsTheHomeFolder) {
  MixedFolder f;
  const char* old = std::getenv("HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("HOME", (f.dir + "/sub").c_str(), 1);
  const json missing = call("browse_dir", {{"showFiles", true}, {"skipHidden", false}}).value();
  const json null = call("browse_dir", {{"path", nullptr}, {"showFiles", true}, {"skipHidden", false}}).value();
  const json empty = call("browse_dir", {{"path", ""}, {"showFiles", true}, {"skipHidden", false}}).value();
  const json quick = call("browse_quick_access", json::object()).value();
  saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME");
  for (const json& answer : {missing, null, empty}) {
    EXPECT_EQ(answer["path"], f.dir + "/sub");
    EXPECT_EQ(names_of(answer["files"]), std::vector<std::string>{"inner.txt"});
  }
  EXPECT_EQ(quick["home"], f.dir + "/sub");
  for (const char* key : {"desktop", "documents", "downloads"}) EXPECT_TRUE(quick[key].is_string()) << key;
  ASSERT_FALSE(quick["volumes"].empty());
  EXPECT_EQ(quick["volumes"][0], "/");
}

TEST(BrowseDir, Refusals) {
  MixedFolder f;
  const std::string nul = f.dir + std::string("\0", 1);
  const std::pair<std::string, std::string> cases[] = {
      {f.dir + "/a.txt", "不是目录: " + f.dir + "/a.txt"},
      {f.dir + "/missing", "不是目录: " + f.dir + "/missing"},
      {f.dir + "/fifo", "不是目录: " + f.dir + "/fifo"},
      {nul, "不是目录: " + nul},
  };
  for (const auto& [path, text] : cases) {
    auto reply = call("browse_dir", {{"path", path}, {"showFiles", true}, {"skipHidden", false}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, text);
  }
  pf::inject_fault(pf::FaultOp::kListDir, f.dir, EACCES);
  auto denied = call("browse_dir", {{"path", f.dir}, {"showFiles", true}, {"skipHidden", false}});
  pf::clear_faults();
  EXPECT_EQ(denied.text, "读取失败: " + kDenied);
}

// A listing that breaks off after its first entry answers that entry, not
// a failure.
TEST(FolderListings, BrokenOffListingAnswersWhatWasRead) {
  TempDir tmp;
  for (const char* name : {"x.txt", "y.txt", "z.txt"}) tmp.write(name, "");
  const json browse_args = {{"path", tmp.str()}, {"showFiles", true}, {"skipHidden", false}};
  const std::pair<const char*, json> cases[] = {{"browse_dir", browse_args}, {"list_dir", {{"dir", tmp.str()}}}};
  pf::inject_fault(pf::FaultOp::kReadDir, tmp.str(), EIO);
  for (const auto& [command, args] : cases) {
    auto reply = call(command, args);
    ASSERT_TRUE(reply.ok) << command << ": " << reply.text;
    EXPECT_EQ(reply.value()["files"].size(), 1u) << command;
  }
  pf::clear_faults();
}

const std::string kMissing = "No such file or directory (os error 2)";

bool exists(const std::string& path) { return pf::lstat_path(path).has_value(); }

TEST(CreateFolder, NameRulesThenTarget) {
  TempDir tmp;
  const std::string p = tmp.str();
  tmp.write("taken.txt", "");
  struct Case {
    std::string parent, name, refusal;
  };
  const Case cases[] = {
      {p, "", "文件夹名不能为空"},
      {p, "   ", "文件夹名不能为空"},
      {p, "\u3000\u00a0\t", "文件夹名不能为空"},
      {p + "/missing", " ", "文件夹名不能为空"},  // the name is checked before the parent
      {p + "/missing", "a:b", "文件夹名含非法字符"},
      {p, "a\\b", "文件夹名含非法字符"},
      {p, "a/b", "文件夹名含非法字符"},
      {p, "a:b", "文件夹名含非法字符"},
      {p, "a*b", "文件夹名含非法字符"},
      {p, "a?b", "文件夹名含非法字符"},
      {p, "a\"b", "文件夹名含非法字符"},
      {p, "a<b", "文件夹名含非法字符"},
      {p, "a>b", "文件夹名含非法字符"},
      {p, "a|b", "文件夹名含非法字符"},
      {p, ".", "同名文件或文件夹已存在"},
      {p, "..", "同名文件或文件夹已存在"},
      {p, " taken.txt ", "同名文件或文件夹已存在"},
      {p + "/missing", "new", "创建失败: " + kMissing},
      {p, std::string("n\0ul", 4), "创建失败: " + kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" under " + c.parent);
    const Reply reply = call("create_folder", {{"parent", c.parent}, {"name", c.name}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.refusal);
  }
  EXPECT_FALSE(exists(p + "/missing"));

  const Reply made = call("create_folder", {{"parent", p}, {"name", "\u3000 new folder \u00a0"}});
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(made.value(), (json{{"path", p + "/new folder"}}));
  EXPECT_EQ(pf::stat_path(p + "/new folder")->kind, pf::EntryKind::kDir);
  EXPECT_EQ(call("create_folder", {{"parent", p + "/"}, {"name", "x"}}).value(), (json{{"path", p + "/x"}}));

  ScopedFault fault(pf::FaultOp::kCreate, p + "/denied", EACCES);
  EXPECT_EQ(call("create_folder", {{"parent", p}, {"name", "denied"}}).text, "创建失败: " + kDenied);
}

TEST(OpenPath, MissingPathsStartNothing) {
  TempDir tmp;
  tmp.write("dir/file.txt", "x");
  const std::string dir = tmp.str() + "/dir";
  EXPECT_EQ(symlink("nowhere", (tmp.str() + "/dangling").c_str()), 0);
  for (const std::string& path : {tmp.str() + "/none", tmp.str() + "/dangling", std::string("a\0b", 3)}) {
    EXPECT_EQ(call("open_path", {{"path", path}}).text, "路径不存在: " + path);
  }
  // The fault sits on the folder that is handed over: a file is shown by
  // the folder that holds it, a folder by itself.
  {
    ScopedFault fault(pf::FaultOp::kOpenUri, dir, EACCES);
    EXPECT_EQ(call("open_path", {{"path", dir + "/file.txt"}}).text, "打开失败: " + kDenied);
    EXPECT_EQ(call("open_path", {{"path", dir}}).text, "打开失败: " + kDenied);
  }
  {
    ScopedFault fault(pf::FaultOp::kOpenUri, dir + "/", EACCES);
    EXPECT_EQ(call("open_path", {{"path", dir + "/"}}).text, "打开失败: " + kDenied);
  }
  // A bare file name is shown by the working folder, never opened itself.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  pf::inject_fault(pf::FaultOp::kOpenUri, ".", EACCES);
  const Reply bare = call("open_path", {{"path", "file.txt"}});
  pf::clear_faults();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(bare.text, "打开失败: " + kDenied);
}

}  // namespace
}  // namespace ordalis
