// The decoders through the one path every image tool takes (signature,
// then name, then decode and hash): one picture in many encodings gives one
// hash, and damaged or oversized pictures fail.
#include "ops/image/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ops/similar_hash.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::expected_hash;
using testing::grey_of_picture;
using testing::Picture;
using testing::png_crc32;
using testing::TempDir;

// Writes `bytes` as `name` in a folder of its own and hashes it.
struct Files {
  TempDir t;
  Result<uint64_t> hash(const std::string& name, const std::string& bytes) const {
    return dhash_image(t.write(name, bytes));
  }
};

TEST(ImageDecode, OnePictureGivesOneHashInEveryEncoding) {
  Files f;
  // Not a multiple of the tile size, and rows that need padding in a BMP.
  const Picture colour = testing::block_picture(70, 60);
  const Picture grey = testing::grey_picture(70, 60, grey_of_picture(testing::block_picture(70, 60, 7)));
  const std::string scratch = f.t.str() + "/scratch.tif";
  using testing::BmpOptions;
  using testing::PngOptions;
  using testing::TiffOptions;
  const struct {
    const char* name;
    const Picture& picture;
    std::string bytes;
  } cases[] = {
      {"a.png", colour, testing::png_bytes(colour)},
      {"interlaced.png", colour, testing::png_bytes(colour, {.interlaced = true})},
      {"wide.png", colour, testing::png_bytes(colour, {.depth = 16})},
      {"palette.png", colour, testing::png_bytes(colour, {.palette = true})},
      {"bottom-up.bmp", colour, testing::bmp_bytes(colour)},
      {"top-down.bmp", colour, testing::bmp_bytes(colour, {.top_down = true})},
      {"32.bmp", colour, testing::bmp_bytes(colour, {.bpp = 32})},
      {"palette.bmp", colour, testing::bmp_bytes(colour, {.bpp = 8})},
      {"rle.bmp", colour, testing::bmp_bytes(colour, {.bpp = 8, .rle8 = true})},
      {"a.gif", colour, testing::gif_bytes(colour)},
      {"interlaced.gif", colour, testing::gif_bytes(colour, true)},
      {"lossless.webp", colour, testing::webp_lossless_bytes(colour)},
      // The orientation tag asks for the picture turned over; it is not applied.
      {"turned.tif", colour, testing::tiff_bytes(colour, scratch, {.orientation = ORIENTATION_BOTRIGHT})},
      {"tiles.tif", colour, testing::tiff_bytes(colour, scratch, {.tiled = true})},
      {"planes.tif", colour, testing::tiff_bytes(colour, scratch, {.planes = true})},
      {"tiled-planes.tif", colour, testing::tiff_bytes(colour, scratch, {.tiled = true, .planes = true})},
      {"grey.png", grey, testing::png_bytes(grey, {.grey = true})},
      {"grey-as-rgb.png", grey, testing::png_bytes(grey)},
      {"grey-wide.png", grey, testing::png_bytes(grey, {.grey = true, .depth = 16})},
      {"grey.tif", grey, testing::tiff_bytes(grey, scratch, {.grey = true})},
  };
  // A reader that got the rows upside down would be caught.
  ASSERT_NE(expected_hash(colour), expected_hash(colour.flipped()));
  ASSERT_NE(expected_hash(grey), expected_hash(grey.flipped()));
  for (const auto& c : cases) {
    const Result<uint64_t> h = f.hash(c.name, c.bytes);
    ASSERT_TRUE(h) << c.name << ": " << h.error();
    EXPECT_EQ(*h, expected_hash(c.picture)) << c.name;
  }
}

TEST(ImageDecode, JpegIsDecodedWholeAndComparedOnlyWithItself) {
  Files f;
  const Picture p = testing::block_picture(64, 64);
  const std::string baseline = testing::jpeg_bytes(p, 95);
  const Result<uint64_t> a = f.hash("a.jpg", baseline);
  const Result<uint64_t> b = f.hash("b.jpeg", baseline);
  const Result<uint64_t> progressive = f.hash("p.jpg", testing::jpeg_bytes(p, 95, true));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(progressive) << progressive.error();
  EXPECT_EQ(*a, *b);
  // The picture itself, not a blur of it: close to the lossless hash.
  EXPECT_LE(hash_distance(*a, expected_hash(p)), 6u);
  EXPECT_LE(hash_distance(*progressive, expected_hash(p)), 6u);
}

TEST(ImageDecode, LeadingBytesChooseTheDecoderBeforeTheName) {
  Files f;
  const Picture p = testing::block_picture(32, 32);
  const std::string png = testing::png_bytes(p);
  const std::string bmp = testing::bmp_bytes(p);
  const std::string ico = std::string("\0\0\1\0\1\0\20\20\0\0\1\0\x20\0", 14) + std::string(400, '\x11');
  const std::string no_signature(400, '\x42');
  const struct {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"png-named.jpg", png, true},
      {"bmp-named.PNG", bmp, true},
      {"png-named.tiff", png, true},
      {"ico-named.gif", ico, false},
      {"ico-named.png", ico, false},
      // No signature: the name says PNG, and it is none.
      {"nothing.png", no_signature, false},
      {"nothing.bmp", no_signature, false},
      {"dds.webp", "DDS " + std::string(200, '\0'), false},
      {"qoi.png", "qoif" + std::string(200, '\0'), false},
      {"pnm.jpg", "P6\n4 4\n255\n" + std::string(48, '\x10'), false},
      {"empty.png", "", false},
  };
  for (const auto& c : cases) {
    const Result<uint64_t> h = f.hash(c.name, c.bytes);
    EXPECT_EQ(h.has_value(), c.decodes) << c.name;
    if (h && c.decodes) {
      EXPECT_EQ(*h, expected_hash(p)) << c.name;
    }
  }
}

TEST(ImageDecode, DamagedPicturesFail) {
  Files f;
  const Picture p = testing::block_picture(64, 64);
  const auto cut = [](std::string s, double keep) { return s.substr(0, static_cast<size_t>(s.size() * keep)); };
  const std::string scratch = f.t.str() + "/scratch.tif";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut.png", cut(testing::png_bytes(p), 0.6)},
      {"cut.jpg", cut(testing::jpeg_bytes(p), 0.6)},
      {"cut-progressive.jpg", cut(testing::jpeg_bytes(p, 90, true), 0.6)},
      {"cut.gif", cut(testing::gif_bytes(p), 0.6)},
      {"cut.bmp", cut(testing::bmp_bytes(p), 0.6)},
      {"cut-rle.bmp", cut(testing::bmp_bytes(p, {.bpp = 8, .rle8 = true}), 0.6)},
      {"cut.webp", cut(testing::webp_lossless_bytes(p), 0.6)},
      {"cut.tif", cut(testing::tiff_bytes(p, scratch), 0.6)},
      {"header-only.png", cut(testing::png_bytes(p), 0.1)},
      {"garbled.png",
       [&] {
         std::string s = testing::png_bytes(p);
         for (size_t i = s.size() / 2; i < s.size() / 2 + 40; ++i) s[i] = static_cast<char>(~s[i]);
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(f.hash(c.name, c.bytes)) << c.name;
}

// The limit comes from the header's dimensions: nothing is allocated to
// find out.
TEST(ImageDecode, MemoryLimitIsJudgedFromTheHeader) {
  Files f;
  const auto bmp_header = [](uint32_t width, uint32_t height) {
    std::string s = "BM";
    testing::put32(s, 0);
    testing::put32(s, 0);
    testing::put32(s, 54);
    testing::put32(s, 40);
    testing::put32(s, width);
    testing::put32(s, height);
    testing::put16(s, 1);
    testing::put16(s, 32);
    for (int i = 0; i < 6; ++i) testing::put32(s, 0);
    return s + std::string(1024, '\0');
  };
  // 16384 x 8192 pixels of four bytes are exactly the limit.
  const Result<uint64_t> at_limit = f.hash("at.bmp", bmp_header(16384, 8192));
  const Result<uint64_t> past_limit = f.hash("past.bmp", bmp_header(16384, 8193));
  ASSERT_FALSE(at_limit);
  ASSERT_FALSE(past_limit);
  EXPECT_EQ(at_limit.error(), "bmp: truncated");
  EXPECT_EQ(past_limit.error(), "bmp: over the memory limit");

  // A PNG of 2^31 - 1 columns: no limit on the width itself, only on the memory.
  std::string png = testing::png_bytes(testing::block_picture(8, 8));
  const auto set_be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  };
  set_be32(16, 0x7fffffff);
  set_be32(29, png_crc32(std::string_view(png).substr(12, 17)));
  const Result<uint64_t> wide = f.hash("wide.png", png);
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("memory limit"), std::string::npos) << wide.error();
}

}  // namespace
}  // namespace ordalis
