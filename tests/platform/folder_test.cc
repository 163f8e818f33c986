#include "platform/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

// What an open folder is for: its entries opened by their names alone.
Result<std::string> read_through(const std::string& folder, Links links, const char* name) {
  auto open = OpenFolder::open(folder, links);
  if (!open) return fail(std::move(open.error()));
  auto file = RegularFile::open_at(open->handle(), name);
  if (!file) return fail(std::move(file.error()));
  std::string content(16, '\0');
  auto n = file->read(content.data(), content.size());
  if (!n) return fail(std::move(n.error()));
  content.resize(*n);
  return content;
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

}  // namespace
}  // namespace ordalis::platform
