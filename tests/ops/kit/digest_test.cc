#include "ops/kit/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;

std::string one(DigestAlgo algo, std::string_view data) {
  Digester d{algo};
  d.update(data.data(), data.size());
  return hex_text(d.finish()[0]);
}

TEST(Digest, PublishedValues) {
  const struct {
    DigestAlgo algo;
    std::string data, hex;
  } cases[] = {
      {DigestAlgo::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgo::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgo::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgo::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgo::kBlake3, "", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {DigestAlgo::kBlake3, "abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.algo, c.data), c.hex) << c.data;
  EXPECT_EQ(hex_text(blake3_of("abc", 3)), cases[5].hex);
}

TEST(Digest, OneReadFeedsSeveralDigests) {
  TempDir t;
  const std::string body(1000003, 'q');
  const std::string path = t.write("f", body);
  auto file = platform::RegularFile::open(path);
  ASSERT_TRUE(file.has_value());
  Digester both{DigestAlgo::kSha256, DigestAlgo::kBlake3};
  auto streamed = digest_stream(*file, both, {.chunk = 4096});
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  EXPECT_EQ(streamed->bytes, body.size());
  EXPECT_FALSE(streamed->more);
  const auto d = both.finish();
  EXPECT_EQ(hex_text(d[0]), one(DigestAlgo::kSha256, body));
  EXPECT_EQ(hex_text(d[1]), one(DigestAlgo::kBlake3, body));
}

// A stream stops at its limit and says whether the file held more, so a
// file that grew since it was measured is noticed without reading on.
TEST(Digest, LimitAndCancel) {
  TempDir t;
  const std::string path = t.write("f", std::string(10000, 'x'));
  const struct {
    uint64_t limit;
    uint64_t bytes;
    bool more;
  } cases[] = {{10000, 10000, false}, {9999, 9999, true}, {4096, 4096, true}, {0, 0, true}, {20000, 10000, false}};
  for (const auto& c : cases) {
    auto file = platform::RegularFile::open(path);
    ASSERT_TRUE(file.has_value());
    Digester d{DigestAlgo::kBlake3};
    auto r = digest_stream(*file, d, {.chunk = 4096, .limit = c.limit});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, c.bytes) << c.limit;
    EXPECT_EQ(r->more, c.more) << c.limit;
    EXPECT_EQ(hex_text(d.finish()[0]), one(DigestAlgo::kBlake3, std::string(c.bytes, 'x')));
  }
  CancelFlag cancel;
  cancel.set();
  auto file = platform::RegularFile::open(path);
  Digester d{DigestAlgo::kMd5};
  EXPECT_EQ(digest_stream(*file, d, {.cancel = &cancel}).error(), kCancelledText);
}

}  // namespace
}  // namespace ordalis
