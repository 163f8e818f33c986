#include "ops/kit/digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blake3.h"
#include "platform/fault.h"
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

// Bytes that repeat nowhere near a chunk, so a piece joined in the wrong
// place or with the wrong counter changes the digest.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

std::vector<uint8_t> library_output(std::string_view data, size_t size) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  std::vector<uint8_t> out(size);
  blake3_hasher_finalize(&h, out.data(), size);
  return out;
}

// Runs the pieces on four threads at once.
const Spread kFourThreads = [](size_t count, const std::function<void(size_t)>& piece) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) piece(i);
    });
  }
  for (std::thread& t : threads) t.join();
};

// The tree joined from pieces is the library's own digest, at every shape
// of the tree's right edge: lengths around chunks, pieces and powers of
// two, odd ones, pieces of one chunk and of several, one thread or four,
// and the output lengths the tools give (32 and 48 bytes).
TEST(Blake3Tree, EqualsTheLibrarysHashing) {
  TempDir t;
  constexpr uint64_t kK = 1024;
  const struct {
    uint64_t piece;
    size_t chunk;
    std::vector<uint64_t> sizes;
  } cases[] = {
      {kK, kK, {kK + 1, 2 * kK, 2 * kK + 1, 3 * kK, 3 * kK + 1, 4 * kK - 1, 5 * kK, 7 * kK + 513, 9 * kK}},
      {4 * kK,
       2 * kK,
       {4 * kK + 1, 8 * kK - 1, 8 * kK, 8 * kK + 1, 12 * kK + 63, 12 * kK + 64, 12 * kK + 65, 13 * kK - 1, 13 * kK,
        13 * kK + 1, 16 * kK, 16 * kK + 1, 17 * 4 * kK - 1, 32 * 4 * kK, 12345, 77777}},
      {1 << 20, 256 * kK, {(1 << 20) + 1, (4 << 20) + 1025, (5 << 20) - 7, 8 << 20}},
  };
  const std::string data = noise(8 << 20);
  for (const auto& c : cases) {
    for (uint64_t size : c.sizes) {
      const std::string_view content(data.data(), size);
      const std::string path = t.write("f", content);
      for (const Spread* spread : {static_cast<const Spread*>(nullptr), &kFourThreads}) {
        SCOPED_TRACE(::testing::Message() << "piece " << c.piece << ", size " << size << (spread ? ", 4 threads" : ""));
        auto file = platform::RegularFile::open(path);
        ASSERT_TRUE(file);
        auto root = blake3_tree(*file, size, {.piece = c.piece, .chunk = c.chunk, .spread = spread});
        ASSERT_TRUE(root) << root.error();
        ASSERT_TRUE(root->has_value());
        for (size_t out : {32, 48}) EXPECT_EQ((*root)->output(out), library_output(content, out)) << out;
      }
    }
  }
}

// A file that is not the size it was measured at (it changed while read)
// is left for the caller to stream, and so is one of a single piece; a
// failed read is the system's text, a stop the cancel.
TEST(Blake3Tree, ChangedFilesFailedReadsAndStops) {
  TempDir t;
  const std::string path = t.write("f", noise(10000));
  const TreeOptions small{.piece = 4096, .chunk = 1024};
  for (uint64_t measured : {9999, 10001, 4096, 100}) {
    auto file = platform::RegularFile::open(path);
    auto root = blake3_tree(*file, measured, small);
    ASSERT_TRUE(root) << measured;
    EXPECT_FALSE(root->has_value()) << measured;
  }
  auto file = platform::RegularFile::open(path);
  const std::function<bool()> stop = [] { return true; };
  TreeOptions stopping = small;
  stopping.stop = &stop;
  EXPECT_EQ(blake3_tree(*file, 10000, stopping).error(), kCancelledText);
  testing::ScopedFault fault(platform::FaultOp::kReadFile, path, EIO);
  auto faulty = platform::RegularFile::open(path);
  EXPECT_EQ(blake3_tree(*faulty, 10000, small).error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace ordalis
