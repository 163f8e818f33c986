// RegularFile::read_at: reads at an offset, short only at the end, and
// leaves the file's read position alone.

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

TEST(RegularFileReadAt, ReadsFromTheOffsetUpToTheEnd) {
  testing::TempDir t;
  const std::string path = t.write("f", "0123456789");
  auto file = RegularFile::open(path);
  ASSERT_TRUE(file);
  const struct {
    uint64_t offset;
    size_t size;
    std::string got;
  } cases[] = {
      {0, 4, "0123"}, {6, 4, "6789"}, {8, 4, "89"}, {10, 4, ""}, {1000, 4, ""}, {3, 0, ""},
  };
  for (const auto& c : cases) {
    std::string buffer(c.size, '?');
    auto n = file->read_at(c.offset, buffer.data(), buffer.size());
    ASSERT_TRUE(n) << c.offset;
    EXPECT_EQ(buffer.substr(0, *n), c.got) << c.offset;
  }
  // The sequential position is still at the start.
  char head[3];
  ASSERT_EQ(*file->read(head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "012");
}

}  // namespace
}  // namespace ordalis::platform
