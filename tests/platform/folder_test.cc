#include "platform/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

// What an open folder is for: its entries opened by their names alone.
Result<std::string> read_at(const OpenFolder& folder, const char* name) {
  auto file = RegularFile::open_at(folder.handle(), name);
  if (!file) return fail(std::move(file.error()));
  std::string content(16, '\0');
  auto n = file->read(content.data(), content.size());
  if (!n) return fail(std::move(n.error()));
  content.resize(*n);
  return content;
}

Result<std::string> read_through(const std::string& folder, Links links, const char* name) {
  auto open = OpenFolder::open(folder, links);
  if (!open) return fail(std::move(open.error()));
  return read_at(*open, name);
}

TEST(OpenFolder, OpensFoldersOnlyAndLinksAsAsked) {
  TempDir t;
  t.write("dir/f", "inside");
  const std::string file = t.write("file", "x");
  std::filesystem::create_symlink("dir", t.path() / "link");
  ASSERT_EQ(mkfifo((t.str() + "/fifo").c_str(), 0644), 0);
  const std::string deep = ordalis::testing::deep_folder(t, 4200);
  ordalis::testing::write_deep_file(deep + "/f", "deep");
  const struct {
    std::string path;
    Links links;
    Result<std::string> read;
  } cases[] = {
      {t.str() + "/dir", Links::kRefuse, "inside"},
      {t.str() + "/dir/", Links::kRefuse, "inside"},
      {t.str() + "/link", Links::kFollow, "inside"},
      {t.str() + "/link", Links::kRefuse, fail(system_error_text(ENOTDIR))},
      {file, Links::kFollow, fail(system_error_text(ENOTDIR))},
      {t.str() + "/fifo", Links::kFollow, fail(system_error_text(ENOTDIR))},
      {t.str() + "/missing", Links::kFollow, fail(system_error_text(ENOENT))},
      {t.str() + std::string("/d\0ir", 5), Links::kFollow, fail(system_error_text(ENOENT))},
      {deep, Links::kRefuse, "deep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_through(c.path, c.links, "f"), c.read) << c.path.substr(0, 120);
  }
}

// Folders below an open one, one name at a time, never through a link.
TEST(OpenFolder, BelowItNoLinkIsAFolder) {
  TempDir t;
  t.write("base/dir/f", "inside");
  t.write("base/dir/deeper/f", "deeper");
  t.write("base/file", "x");
  t.write("elsewhere/f", "theirs");
  std::filesystem::create_directory_symlink(t.path() / "elsewhere", t.path() / "base/link");
  std::filesystem::create_directory_symlink(t.path() / "elsewhere", t.path() / "base/dir/link");
  auto base = OpenFolder::open(t.str() + "/base", Links::kRefuse);
  ASSERT_TRUE(base) << base.error();
  const std::string b = t.str() + "/base";
  const std::string exists = system_error_text(EEXIST), not_dir = system_error_text(ENOTDIR);
  const struct {
    std::string relative;
    Missing missing;
    Result<std::string> read;  // of the folder's f
  } cases[] = {
      {"", Missing::kFail, fail(system_error_text(ENOENT))},  // base itself: it has no f
      {"dir", Missing::kFail, "inside"},
      {"./dir//deeper/", Missing::kFail, "deeper"},
      {"link", Missing::kFail, fail(not_dir)},
      {"link", Missing::kMake, fail(exists)},
      {"dir/link", Missing::kMake, fail(exists)},
      {"file", Missing::kMake, fail(exists)},
      {"file/x", Missing::kMake, fail(exists)},
      {"link/new", Missing::kMake, fail(exists)},
      {"missing", Missing::kFail, fail(system_error_text(ENOENT))},
      {std::string("d\0ir", 4), Missing::kFail, fail(system_error_text(ENOENT))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto below = base->open_below(c.relative, c.missing, b);
    EXPECT_EQ(below ? read_at(*below, "f") : Result<std::string>(fail(std::move(below.error()))), c.read);
  }
  // Made where missing, each folder on the way; a refused creation is the
  // fault seam's.
  ASSERT_TRUE(base->open_below("new/er", Missing::kMake, b));
  EXPECT_TRUE(std::filesystem::is_directory(b + "/new/er"));
  {
    ordalis::testing::ScopedFault denied(FaultOp::kCreate, b + "/new/denied", EACCES);
    auto refused = base->open_below("new/denied/x", Missing::kMake, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), system_error_text(EACCES));
  }
  EXPECT_FALSE(std::filesystem::exists(b + "/new/denied"));
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(t.path() / "elsewhere"), std::filesystem::directory_iterator{}),
      1);
}

// A rename between open folders goes where they are, whatever their names
// lead to by the time it runs: a folder swapped for a link meanwhile
// leads nowhere.
TEST(OpenFolder, RenameBetweenOpenFoldersIgnoresWhatTheirNamesBecame) {
  TempDir t;
  const std::string b = t.mkdir("base");
  t.write("base/a", "a");
  t.mkdir("base/cat");
  t.mkdir("elsewhere");
  auto base = OpenFolder::open(b, Links::kRefuse);
  ASSERT_TRUE(base);
  auto from = base->open_below("", Missing::kFail);
  auto to = base->open_below("cat", Missing::kMake);
  ASSERT_TRUE(from && to);
  std::filesystem::rename(b + "/cat", b + "/cat-moved");
  std::filesystem::create_directory_symlink(t.path() / "elsewhere", b + "/cat");
  ASSERT_TRUE(rename_no_replace_at(*from, "a", *to, "a", b + "/a"));
  EXPECT_EQ(ordalis::testing::file_content(b + "/cat-moved/a"), "a");
  EXPECT_TRUE(std::filesystem::is_empty(t.path() / "elsewhere"));
  // Never replacing, and the fault seam asked by the source's path.
  t.write("base/b", "b");
  t.write("base/cat-moved/b", "old");
  EXPECT_EQ(rename_no_replace_at(*from, "b", *to, "b", b + "/b").error(), system_error_text(EEXIST));
  ordalis::testing::ScopedFault denied(FaultOp::kRename, b + "/b", EACCES);
  EXPECT_EQ(rename_no_replace_at(*from, "b", *to, "c", b + "/b").error(), system_error_text(EACCES));
  EXPECT_EQ(ordalis::testing::file_content(b + "/b"), "b");
  EXPECT_EQ(ordalis::testing::file_content(b + "/cat-moved/b"), "old");
}

// A run of one key opens its folder once, and a failure is held as well,
// until the key changes or the failure is let go.
TEST(FolderCache, OpensOncePerRunOfOneKey) {
  TempDir t;
  t.write("a/f", "in a");
  t.write("b/f", "in b");
  FolderCache<std::string> cache;
  int opens = 0;
  const auto get = [&](const std::string& name) {
    return cache.get(name, [&] {
      ++opens;
      return OpenFolder::open(t.str() + "/" + name, Links::kRefuse);
    });
  };
  const OpenFolder* a = get("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get("a"), a);
  EXPECT_EQ(read_at(*get("a"), "f").value(), "in a");
  ASSERT_NE(get("b"), nullptr);
  EXPECT_EQ(read_at(*get("b"), "f").value(), "in b");
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(get("later"), nullptr);
  t.mkdir("later");
  EXPECT_EQ(get("later"), nullptr);
  EXPECT_EQ(opens, 3);
  cache.forget();
  ASSERT_NE(get("later"), nullptr);
  ASSERT_NE(get("a"), nullptr);
  EXPECT_EQ(read_at(*get("a"), "f").value(), "in a");
  EXPECT_EQ(opens, 5);
}

}  // namespace
}  // namespace ordalis::platform
