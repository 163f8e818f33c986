// Folder browsing and file listings, on real folders.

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
using ordalis::testing::TempDir;
namespace pf = platform;

const std::string kDenied = "Permission denied (os error 13)";

// One folder with an entry of every kind.
struct MixedFolder {
  TempDir tmp;
  std::string dir = tmp.str();
  MixedFolder() {
    tmp.mkdir("sub");
    tmp.mkdir("_notes");
    tmp.mkdir("Alpha");
    tmp.mkdir(".git");
    tmp.write("B.txt", "bb");
    tmp.write("a.txt", "a");
    tmp.write("a.txt.bak", "abak");
    tmp.write(".env", "E=1");
    tmp.write("bad-\xff.txt", "x");
    tmp.write("sub/inner.txt", "inner");
    EXPECT_EQ(symlink("sub", (dir + "/link-dir").c_str()), 0);
    EXPECT_EQ(symlink("a.txt", (dir + "/link-file").c_str()), 0);
    EXPECT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  }
};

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
  const std::vector<std::string> all_files = {".env", "a.txt", "a.txt.bak", "B.txt",
                                              "bad-\xef\xbf\xbd.txt", "fifo", "link-dir", "link-file"};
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
    const uint64_t want = name == "link-dir" ? 3 : name == "link-file" ? 5 : name == "fifo" ? 0
                        : name == "B.txt" ? 2 : name == ".env" ? 3 : name == "a.txt.bak" ? 4 : 1;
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

TEST(ListDir, PlainFilesOnlyInByteOrder) {
  MixedFolder f;
  for (const std::string& dir : {f.dir, f.dir + "/"}) {
    auto reply = call("list_dir", {{"dir", dir}});
    ASSERT_TRUE(reply.ok) << reply.text;
    const json want = {
        {{"name", ".env"}, {"path", f.dir + "/.env"}, {"size", 3}},
        {{"name", "B.txt"}, {"path", f.dir + "/B.txt"}, {"size", 2}},
        {{"name", "a.txt"}, {"path", f.dir + "/a.txt"}, {"size", 1}},
        {{"name", "a.txt.bak"}, {"path", f.dir + "/a.txt.bak"}, {"size", 4}},
        {{"name", "bad-\xef\xbf\xbd.txt"}, {"path", f.dir + "/bad-\xef\xbf\xbd.txt"}, {"size", 1}},
    };
    EXPECT_EQ(reply.value(), (json{{"files", want}})) << dir;
  }
}

TEST(ListDir, Refusals) {
  MixedFolder f;
  const std::pair<std::string, std::string> cases[] = {
      {f.dir + "/a.txt", "不是目录: " + f.dir + "/a.txt"},
      {f.dir + "/missing", "不是目录: " + f.dir + "/missing"},
      {f.dir + std::string("\0", 1), "不是目录: " + f.dir + std::string("\0", 1)},
  };
  for (const auto& [dir, text] : cases) EXPECT_EQ(call("list_dir", {{"dir", dir}}).text, text);
  pf::inject_fault(pf::FaultOp::kListDir, f.dir, EACCES);
  auto denied = call("list_dir", {{"dir", f.dir}});
  pf::clear_faults();
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.text, "读取目录失败: " + kDenied);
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

// A tree for the recursive listing: hidden entries at several depths, links
// below the start, and a folder whose name starts like a sibling file.
struct Tree {
  TempDir tmp;
  std::string top = tmp.str();
  std::string root = tmp.mkdir("root");
  Tree() {
    tmp.write("root/a/z.txt", "zz");
    tmp.write("root/a-b.txt", "ab!");
    tmp.write("root/.env", "e");
    tmp.write("root/.git/config", "cfg");
    tmp.write("root/sub/.env", "e2");
    tmp.write("root/sub/deep/d.txt", "dddd");
    tmp.write("root/.config/c.txt", "c");
    tmp.write("outside/o.txt", "o");
    EXPECT_EQ(symlink("../outside", (root + "/to-outside").c_str()), 0);
    EXPECT_EQ(symlink("a-b.txt", (root + "/to-file").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(symlink("root", (top + "/root-link").c_str()), 0);
  }

  // The answer's paths below `top`, in order; the names and sizes checked.
  std::vector<std::string> list(const std::string& rel, bool skip_hidden) const {
    auto reply = call("list_files_recursive", {{"dir", top + "/" + rel}, {"skipHidden", skip_hidden}});
    EXPECT_TRUE(reply.ok) << reply.text;
    std::vector<std::string> out;
    const json answer = reply.value();
    for (const json& f : answer["files"]) {
      const std::string path = f["path"];
      EXPECT_EQ(f["name"], std::string(pf::last_component(path).value()));
      EXPECT_EQ(f["size"], pf::stat_path(path)->size) << path;
      out.push_back(path.substr(top.size() + 1));
    }
    return out;
  }
};

TEST(ListFilesRecursive, WhatIsListedAndInWhichOrder) {
  Tree t;
  struct Case {
    std::string what, dir;
    bool skip_hidden;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"hidden left out with their sub-trees", "root", true,
       {"root/a/z.txt", "root/a-b.txt", "root/sub/deep/d.txt"}},
      {"hidden listed", "root", false,
       {"root/.config/c.txt", "root/.env", "root/.git/config", "root/a/z.txt", "root/a-b.txt",
        "root/sub/.env", "root/sub/deep/d.txt"}},
      {"a hidden start is still walked", "root/.config", true, {"root/.config/c.txt"}},
      {"a link to a folder as the start is walked under its own path", "root-link", true,
       {"root-link/a/z.txt", "root-link/a-b.txt", "root-link/sub/deep/d.txt"}},
      {"a file as the start", "root/a-b.txt", true, {"root/a-b.txt"}},
      {"a missing start", "root/none", false, {}},
      {"a FIFO as the start", "root/fifo", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(t.list(c.dir, c.skip_hidden), c.want) << c.what;
}

TEST(ListFilesRecursive, UnreadableFoldersShrinkTheAnswer) {
  Tree t;
  pf::inject_fault(pf::FaultOp::kListDir, t.root + "/sub", EACCES);
  const auto got = t.list("root", true);
  pf::inject_fault(pf::FaultOp::kListDir, t.root, EACCES);
  const auto nothing = t.list("root", true);
  pf::clear_faults();
  EXPECT_EQ(got, (std::vector<std::string>{"root/a/z.txt", "root/a-b.txt"}));
  EXPECT_TRUE(nothing.empty());
}

TEST(ListFilesRecursive, StaysOnTheStartsFileSystem) {
  Tree t;
  const std::string mnt = t.tmp.mkdir("root/mnt");
  if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << pf::system_error_text(errno);
  }
  t.tmp.write("root/mnt/inside.txt", "i");
  const auto got = t.list("root", true);
  const auto from_mount = t.list("root/mnt", true);
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(got, (std::vector<std::string>{"root/a/z.txt", "root/a-b.txt", "root/sub/deep/d.txt"}));
  EXPECT_EQ(from_mount, std::vector<std::string>{"root/mnt/inside.txt"});
}

}  // namespace
}  // namespace ordalis
