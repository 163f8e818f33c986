// RegularFile::open_listed_at: an entry opened by its name as a listing
// named it, without asking its metadata, and what one read of it gives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/folder.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

// The content search reads a file that fits its buffer with one read and
// takes a short count for the end where the folder's file system says a
// read comes back short only there.
TEST(RegularFileListed, OneReadTakesAFileThatFitsWhole) {
  TempDir t;
  constexpr size_t kBuffer = 64 << 10;
  auto folder = OpenFolder::open(t.str(), Links::kRefuse);
  ASSERT_TRUE(folder);
  if (!folder->short_read_is_end()) GTEST_SKIP() << "the tests' file system may read short anywhere";
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{40000}, kBuffer - 1, kBuffer,
                      kBuffer + 1, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    for (size_t i = 0; i < size; i += 997) content[i] = static_cast<char>('a' + i % 26);
    const std::string name = "f" + std::to_string(size);
    t.write(name, content);
    auto file = RegularFile::open_listed_at(folder->handle(), name.c_str(), t.str() + "/" + name);
    ASSERT_TRUE(file) << file.error();
    std::string buffer(kBuffer, '\0');
    auto got = file->read_once(buffer.data(), buffer.size());
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, std::min(size, kBuffer));
    EXPECT_EQ(buffer.substr(0, *got), content.substr(0, *got));
  }
}

// /proc makes a file's text as it is read and answers short anywhere.
TEST(RegularFileListed, ProcReadsAreNotTakenForWholeFiles) {
  auto proc = OpenFolder::open("/proc/self", Links::kFollow);
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->short_read_is_end());
}

TEST(RegularFileListed, LinksAreRefusedAndWhatIsNoFileSaysSoWhenAsked) {
  TempDir t;
  t.write("file", "content");
  t.mkdir("dir");
  std::filesystem::create_symlink("file", t.path() / "link");
  ASSERT_EQ(mkfifo((t.str() + "/fifo").c_str(), 0644), 0);
  auto folder = OpenFolder::open(t.str(), Links::kRefuse);
  ASSERT_TRUE(folder);
  char buffer[16];

  EXPECT_FALSE(RegularFile::open_listed_at(folder->handle(), "link"));
  EXPECT_FALSE(RegularFile::open_listed_at(folder->handle(), "missing"));

  // A FIFO that took a file's place opens without blocking and reads as
  // nothing; its metadata tells it apart.
  auto fifo = RegularFile::open_listed_at(folder->handle(), "fifo");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->read_once(buffer, sizeof buffer), Result<size_t>(0));
  ASSERT_TRUE(fifo->fresh_metadata());
  EXPECT_FALSE(fifo->fresh_metadata()->is_regular);

  auto dir = RegularFile::open_listed_at(folder->handle(), "dir");
  if (dir) {
    EXPECT_FALSE(dir->read_once(buffer, sizeof buffer));
  }

  auto file = RegularFile::open_listed_at(folder->handle(), "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->metadata().size, 0u);  // not asked
  ASSERT_TRUE(file->fresh_metadata());
  EXPECT_TRUE(file->fresh_metadata()->is_regular);
  EXPECT_EQ(file->fresh_metadata()->size, 7u);
}

}  // namespace
}  // namespace ordalis::platform
