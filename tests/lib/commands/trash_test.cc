// The trash, against a real freedesktop trash in a folder of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::call;
using ordalis::testing::TempDir;
namespace fs = std::filesystem;
namespace pf = platform;

// GIO reads XDG_DATA_HOME once per process, so the trash's home is set
// before any test runs; it lives under the tests' temporary area, on the
// same disk as their files (a trash cannot be on tmpfs).
class TrashHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = std::getenv("ORDALIS_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    dir_ = root / ("trash-home-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path trash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

 private:
  fs::path dir_;
};

const auto* const kTrashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

// Where the trash keeps what came from `original`, when its info file says
// so: the trashed entry's path, or "" when it is not in the trash.
std::string in_trash(const std::string& original) {
  const fs::path info_dir = TrashHome::trash() / "info";
  std::error_code ec;
  for (const auto& info : fs::directory_iterator(info_dir, ec)) {
    std::ifstream in(info.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("Path=")) continue;
      char* path = g_uri_unescape_string(line.c_str() + 5, nullptr);
      const bool match = path != nullptr && original == path;
      g_free(path);
      if (!match) continue;
      const fs::path stored = TrashHome::trash() / "files" / info.path().stem();
      if (fs::exists(fs::symlink_status(stored))) return stored.string();
    }
  }
  return "";
}

bool exists(const std::string& path) { return pf::lstat_path(path).has_value(); }

json trash(const std::vector<std::string>& paths) {
  auto reply = call("trash_paths", {{"paths", paths}});
  EXPECT_TRUE(reply.ok) << reply.text;
  return reply.ok ? reply.value() : json();
}

json failure(const std::string& path, const std::string& reason) { return {{"path", path}, {"reason", reason}}; }

TEST(TrashPaths, MovesEachPathRecoverablyAndReportsTheRest) {
  TempDir tmp;
  const std::string a = tmp.write("a.txt", "aaa");
  const std::string b = tmp.write("b.txt", "bbb");
  const std::string missing = tmp.str() + "/missing.txt";
  const json answer = trash({a, missing, b});
  EXPECT_EQ(answer, (json{{"ok", 2}, {"failed", {failure(missing, "路径不存在")}}}));
  for (const std::string& p : {a, b}) {
    EXPECT_FALSE(exists(p)) << p;
    const std::string stored = in_trash(p);
    ASSERT_FALSE(stored.empty()) << p << " is not in the trash with its info file";
    std::ifstream in(stored);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), p == a ? "aaa" : "bbb");
  }
  EXPECT_EQ(trash({}), (json{{"ok", 0}, {"failed", json::array()}}));
}

TEST(TrashPaths, EarlierPathsChangeWhatLaterOnesFind) {
  TempDir tmp;
  const std::string twice = tmp.write("twice.txt", "t");
  const std::string folder = tmp.mkdir("folder");
  const std::string inner = tmp.write("folder/inner.txt", "i");
  const std::string folder2 = tmp.mkdir("folder2");
  const std::string inner2 = tmp.write("folder2/inner.txt", "i");

  EXPECT_EQ(trash({twice, twice}), (json{{"ok", 1}, {"failed", {failure(twice, "路径不存在")}}}));
  // The folder first: it goes with its file, and the file is then gone.
  EXPECT_EQ(trash({folder, inner}), (json{{"ok", 1}, {"failed", {failure(inner, "路径不存在")}}}));
  EXPECT_FALSE(in_trash(folder).empty());
  EXPECT_TRUE(exists(in_trash(folder) + "/inner.txt"));
  // The file first: both are moved, each on its own.
  EXPECT_EQ(trash({inner2, folder2}), (json{{"ok", 2}, {"failed", json::array()}}));
  EXPECT_FALSE(in_trash(inner2).empty());
  EXPECT_FALSE(in_trash(folder2).empty());
}

TEST(TrashPaths, LinksAndPathsThatNameNothing) {
  TempDir tmp;
  const std::string target = tmp.write("target.txt", "keep");
  const std::string link = tmp.str() + "/link";
  const std::string dangling = tmp.str() + "/dangling";
  ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  const std::string nul = target + std::string("\0", 1);
  const json answer = trash({"", dangling, nul, link});
  EXPECT_EQ(
      answer,
      (json{{"ok", 1},
            {"failed", {failure("", "路径不存在"), failure(dangling, "路径不存在"), failure(nul, "路径不存在")}}}));
  // The link itself went; what it points to stayed.
  EXPECT_TRUE(exists(dangling));
  EXPECT_FALSE(exists(link));
  EXPECT_FALSE(in_trash(link).empty());
  EXPECT_TRUE(exists(target));
}

TEST(TrashPaths, ClientFailuresKeepTheRequestOrderAndGetTheHintWhenDenied) {
  TempDir tmp;
  const std::string denied = tmp.write("denied.txt", "d");
  const std::string ok = tmp.write("ok.txt", "o");
  const std::string not_permitted = tmp.write("eperm.txt", "e");
  const std::string missing = tmp.str() + "/missing";
  pf::inject_fault(pf::FaultOp::kTrash, denied, EACCES);
  pf::inject_fault(pf::FaultOp::kTrash, not_permitted, EPERM);
  const json answer = trash({denied, missing, ok, not_permitted});
  pf::clear_faults();
  const std::string hint =
      " —— 无权限：文件可能为 root 所有或受系统保护，可在系统设置→隐私与安全性→完全磁盘访问权限 中授权后重试";
  EXPECT_EQ(answer, (json{{"ok", 1},
                          {"failed",
                           {failure(denied, "Trash operation failed: Permission denied (os error 13)" + hint),
                            failure(missing, "路径不存在"),
                            // "permitted" is neither of the two words
                            failure(not_permitted, "Trash operation failed: Operation not permitted (os error 1)")}}}));
  EXPECT_TRUE(exists(denied));
  EXPECT_TRUE(exists(not_permitted));
  EXPECT_FALSE(exists(ok));
}

// Names reach the page with U+FFFD for bad bytes and come back so: such
// a path acts on the one entry it shows, and on none when two show alike.
TEST(TrashPaths, NamesShownWithReplacementCharactersActOnTheOneEntryTheyShow) {
  TempDir alone, twins;
  const std::string shown = "photo\xEF\xBF\xBD.jpg";
  const std::string bad = alone.write("photo\xff.jpg", "only copy");
  const std::string twin_bad = twins.write("photo\xff.jpg", "bad");
  const std::string twin_real = twins.write(shown, "real");
  const json answer = trash({alone.str() + "/" + shown, twins.str() + "/" + shown});
  EXPECT_EQ(answer, (json{{"ok", 1}, {"failed", {failure(twins.str() + "/" + shown, "路径不存在")}}}));
  EXPECT_FALSE(exists(bad));
  EXPECT_FALSE(in_trash(bad).empty());
  EXPECT_TRUE(exists(twin_bad));
  EXPECT_TRUE(exists(twin_real));
}

// The check and the trash must mean one entry: "A/link/.." is checked
// through the link but trashed lexically (folder A), and "." is the
// working folder. The page only ever sends absolute paths from listings.
TEST(TrashPaths, RelativePathsAndDotComponentsAreRefused) {
  TempDir tmp;
  tmp.write("A/inner/keep.txt", "k");
  tmp.write("elsewhere/x.txt", "x");
  ASSERT_EQ(symlink((tmp.str() + "/elsewhere").c_str(), (tmp.str() + "/A/link").c_str()), 0);
  const std::vector<std::string> refused = {
      ".", "..", tmp.str() + "/A/link/..", tmp.str() + "/A/./inner", "A/inner", tmp.str() + "/A/inner/."};
  const json answer = trash(refused);
  json failed = json::array();
  for (const std::string& p : refused) failed.push_back(failure(p, "路径不存在"));
  EXPECT_EQ(answer, (json{{"ok", 0}, {"failed", failed}}));
  EXPECT_TRUE(exists(tmp.str() + "/A/inner/keep.txt"));
  EXPECT_TRUE(exists(tmp.str() + "/elsewhere/x.txt"));
}

// Past the system's path limit the file is found; the trash either takes
// it or names the real cause, never "does not exist".
TEST(TrashPaths, LongPathsAreTrashedOrTheCauseIsNamed) {
  TempDir tmp;
  const std::string deep = testing::deep_folder(tmp, 4200);
  testing::write_deep_file(deep + "/f.txt", "f");
  const json answer = trash({deep + "/f.txt"});
  if (answer.at("ok") == 1) {
    EXPECT_FALSE(exists(deep + "/f.txt"));
  } else {
    ASSERT_EQ(answer.at("failed").size(), 1u);
    EXPECT_NE(answer.at("failed")[0].at("reason"), "路径不存在");
    EXPECT_TRUE(exists(deep + "/f.txt"));
  }
}

}  // namespace
}  // namespace ordalis
