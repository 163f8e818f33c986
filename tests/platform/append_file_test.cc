#include "platform/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::file_content;
using ordalis::testing::TempDir;

TEST(AppendFile, AppendsCountsAndStartsAgainThroughItsDescriptor) {
  TempDir tmp;
  const std::string path = tmp.write("log", "old\n");
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->size(), 4u);
  file->append("one\n");
  EXPECT_EQ(file->size(), 8u);
  EXPECT_EQ(file_content(path), "old\none\n");

  // Whatever takes the path later is never touched: cuts and writes go to
  // the file that was opened.
  std::filesystem::rename(path, tmp.str() + "/moved");
  const std::string taken = tmp.write("log", "someone else's");
  ASSERT_TRUE(file->truncate());
  EXPECT_EQ(file->size(), 0u);
  file->append("two\n");
  EXPECT_EQ(file->size(), 4u);
  EXPECT_EQ(file_content(tmp.str() + "/moved"), "two\n");
  EXPECT_EQ(file_content(taken), "someone else's");

  auto fresh = AppendFile::open(tmp.str() + "/new");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->size(), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.str() + "/new"));
}

TEST(AppendFile, TakesOnlyARegularFileAndNeverWaits) {
  TempDir tmp;
  const std::string target = tmp.write("target", "kept");
  ASSERT_EQ(symlink(target.c_str(), (tmp.str() + "/link").c_str()), 0);
  const std::string lonely = tmp.str() + "/lonely-fifo";
  ASSERT_EQ(mkfifo(lonely.c_str(), 0644), 0);
  const std::string heard = tmp.str() + "/heard-fifo";
  ASSERT_EQ(mkfifo(heard.c_str(), 0644), 0);
  const int reader = open(heard.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.str() + "/link", system_error_text(ELOOP)},
      {lonely, system_error_text(ENXIO)},
      {heard, "not a regular file"},
      {tmp.str(), system_error_text(EISDIR)},
      {tmp.str() + "/none/log", system_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    auto file = AppendFile::open(c.path);
    ASSERT_FALSE(file.has_value()) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
  close(reader);
  EXPECT_EQ(file_content(target), "kept");
}

}  // namespace
}  // namespace ordalis::platform
