#include "ops/similar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "ops/image/internal.h"
#include "ops/similar_hash.h"
#include "platform/fault.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::Picture;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(SimilarThumbnail, TriangleResizeOfHandComputedPictures) {
  using Values = std::array<int, 72>;
  struct Case {
    const char* name;
    uint32_t width, height;
    std::function<int(uint32_t, uint32_t)> pixel;
    Values expected;
  };
  const Case cases[] = {
      // Halving both ways: interior taps 1/8, 3/8, 3/8, 1/8, the edges
      // 3/7, 3/7, 1/7.
      {"18x16 halved",
       18,
       16,
       [](uint32_t x, uint32_t y) { return int(10 * x + 2 * y); },
       {9,  26, 46, 66, 86,  106, 126, 146, 164, 12, 30, 50, 70, 90,  110, 130, 150, 168,
        16, 34, 54, 74, 94,  114, 134, 154, 172, 20, 38, 58, 78, 98,  118, 138, 158, 176,
        24, 42, 62, 82, 102, 122, 142, 162, 180, 28, 46, 66, 86, 106, 126, 146, 166, 184,
        32, 50, 70, 90, 110, 130, 150, 170, 188, 36, 54, 74, 94, 114, 134, 154, 174, 191}},
      // Nine wide: the columns stay; twenty taps per row.
      {"9x80 tall",
       9,
       80,
       [](uint32_t x, uint32_t y) { return int(2 * y + 3 * x); },
       {11,  14,  17,  20,  23,  26,  29,  32,  35,  29,  32,  35,  38,  41,  44,  47,  50,  53,
        49,  52,  55,  58,  61,  64,  67,  70,  73,  69,  72,  75,  78,  81,  84,  87,  90,  93,
        89,  92,  95,  98,  101, 104, 107, 110, 113, 109, 112, 115, 118, 121, 124, 127, 130, 133,
        129, 132, 135, 138, 141, 144, 147, 150, 153, 147, 150, 153, 156, 159, 162, 165, 168, 171}},
      // Smaller than the thumbnail: enlarged both ways.
      {"3x2 enlarged",
       3,
       2,
       [](uint32_t x, uint32_t y) {
         const int v[2][3] = {{10, 200, 41}, {90, 3, 250}};
         return v[y][x];
       },
       {10, 10, 73, 137, 200, 147, 94,  41,  41,  10, 10, 73, 137, 200, 147, 94,  41,  41,
        20, 20, 72, 124, 175, 139, 103, 67,  67,  40, 40, 69, 97,  126, 124, 122, 119, 119,
        60, 60, 66, 71,  77,  108, 140, 172, 172, 80, 80, 63, 45,  28,  93,  158, 224, 224,
        90, 90, 61, 32,  3,   85,  168, 250, 250, 90, 90, 61, 32,  3,   85,  168, 250, 250}},
      // Exactly the thumbnail's size: taken as it is.
      {"9x8 as is", 9, 8, [](uint32_t x, uint32_t y) { return int((x * 37 + y * 91) % 256); }, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) pixels.push_back(static_cast<uint8_t>(c.pixel(x, y)));
    }
    Values expected = c.expected;
    if (c.width == 9 && c.height == 8) std::copy(pixels.begin(), pixels.end(), expected.begin());
    const Thumbnail t = thumbnail_of(pixels.data(), c.width, c.height);
    Values got;
    std::copy(t.begin(), t.end(), got.begin());
    EXPECT_EQ(got, expected) << c.name;
  }
  // No pixels: zeros, whatever the other side.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{7, 0}}) {
    ThumbnailBuilder b;
    b.start(w, h);
    EXPECT_EQ(*b.finish(), Thumbnail{}) << w << "x" << h;
  }
  ThumbnailBuilder short_of_rows;
  short_of_rows.start(20, 20);
  const std::vector<uint8_t> row(20, 1);
  short_of_rows.row(row.data());
  EXPECT_FALSE(short_of_rows.finish());
}

TEST(SimilarHash, GreyFormulaAndBits) {
  const struct {
    uint8_t r, g, b, grey;
  } greys[] = {
      {255, 255, 255, 255},
      {255, 0, 0, 54},
      {0, 255, 0, 182},
      {0, 0, 255, 18},
      {0, 0, 0, 0},
      // Sums of exactly x.5 in single precision go up.
      {0, 41, 44, 33},
      {0, 150, 100, 115},
  };
  for (const auto& g : greys)
    EXPECT_EQ(image::grey_of(g.r, g.g, g.b), g.grey) << int(g.r) << "," << int(g.g) << "," << int(g.b);
  for (int v = 0; v < 256; ++v) {
    const uint8_t u = static_cast<uint8_t>(v);
    ASSERT_EQ(image::grey_of(u, u, u), u) << v;
  }
  // Every colour against the formula as written, with the library's roundf.
  int differ = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const float sum =
            0.2126f * static_cast<float>(r) + 0.7152f * static_cast<float>(g) + 0.0722f * static_cast<float>(b);
        const int want = static_cast<int>(std::clamp(std::round(sum), 0.0f, 255.0f));
        differ += image::grey_of(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)) != want;
      }
    }
  }
  EXPECT_EQ(differ, 0);

  Thumbnail flat;
  flat.fill(77);
  EXPECT_EQ(dhash_of_thumbnail(flat), 0u);
  Thumbnail falling{};
  for (size_t i = 0; i < falling.size(); ++i) falling[i] = static_cast<uint8_t>(200 - i % 9);
  EXPECT_EQ(dhash_of_thumbnail(falling), ~uint64_t{0});
  Thumbnail one = flat;
  one[3 * 9 + 5] = 78;  // greater than its right neighbour only
  EXPECT_EQ(dhash_of_thumbnail(one), uint64_t{1} << (8 * 3 + 5));
  for (uint64_t h : {uint64_t{0}, uint64_t{0xFF}, uint64_t{0x8000000000000001}, uint64_t{0x0123456789ABCDEF}}) {
    EXPECT_EQ(testing::expected_hash(testing::picture_with_hash(h)), h) << std::hex << h;
  }
}

// Bits least significant first, as a lossless WebP stream is read.
struct Bits {
  std::string bytes;
  unsigned used = 0;  // of the last byte
  Bits& put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, used = (used + 1) % 8) {
      if (used == 0) bytes.push_back('\0');
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << used));
    }
    return *this;
  }
};

// A lossless WebP stream of one grey at any size up to 16384 x 16384: no
// transform, no colour cache, and prefix codes of one symbol each, so no
// pixel takes a bit and a few bytes make a picture of any size.
std::string one_grey_lossless(uint32_t width, uint32_t height, uint8_t grey) {
  Bits b;
  b.put(0x2f, 8).put(width - 1, 14).put(height - 1, 14).put(0, 1).put(0, 3);
  b.put(0, 1).put(0, 1).put(0, 1);  // no transform, no colour cache, one group of codes
  // Green, red, blue and alpha: a simple code of one 8-bit symbol; then the
  // distance code, of the 1-bit symbol 0.
  for (uint32_t symbol : {uint32_t{grey}, uint32_t{grey}, uint32_t{grey}, 0xffu})
    b.put(1, 1).put(0, 1).put(1, 1).put(symbol, 8);
  b.put(1, 1).put(0, 1).put(0, 1).put(0, 1);
  return b.bytes + std::string(8, '\0');
}

void put24(std::string& s, uint32_t v) {
  testing::put16(s, v & 0xFFFF);
  s.push_back(static_cast<char>((v >> 16) & 0xFF));
}

std::string riff_chunk(std::string_view fourcc, const std::string& payload) {
  std::string s(fourcc);
  testing::put32(s, static_cast<uint32_t>(payload.size()));
  s += payload;
  if (payload.size() % 2 == 1) s.push_back('\0');
  return s;
}

std::string webp_file(const std::string& chunks) {
  std::string s = "RIFF";
  testing::put32(s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WEBP" + chunks;
}

// An animation on a canvas of the given size whose one frame is a small
// grey square.
std::string animated_webp(uint32_t canvas_width, uint32_t canvas_height) {
  std::string vp8x(1, '\x02');  // animated
  vp8x.append(3, '\0');
  put24(vp8x, canvas_width - 1);
  put24(vp8x, canvas_height - 1);
  std::string anim;
  testing::put32(anim, 0);  // background
  testing::put16(anim, 0);  // loop for ever
  std::string frame;
  put24(frame, 0);
  put24(frame, 0);
  put24(frame, 15);
  put24(frame, 15);
  put24(frame, 100);      // duration
  frame.push_back('\0');  // blend, keep
  frame += riff_chunk("VP8L", one_grey_lossless(16, 16, 0x80));
  return webp_file(riff_chunk("VP8X", vp8x) + riff_chunk("ANIM", anim) + riff_chunk("ANMF", frame));
}

// An 8-bit RLE bitmap of the given size painted by one run: a small
// file whose whole picture is held while its rows go out.
std::string rle_bmp(uint32_t width, uint32_t height) {
  const std::string data("\xff\x01\x00\x01", 4);  // 255 pixels of colour 1, the end
  std::string s = "BM";
  testing::put32(s, 14 + 40 + 8 + static_cast<uint32_t>(data.size()));
  testing::put32(s, 0);
  testing::put32(s, 14 + 40 + 8);
  testing::put32(s, 40);
  testing::put32(s, width);
  testing::put32(s, height);
  testing::put16(s, 1);
  testing::put16(s, 8);
  testing::put32(s, 1);  // RLE8
  testing::put32(s, static_cast<uint32_t>(data.size()));
  testing::put32(s, 2835);
  testing::put32(s, 2835);
  testing::put32(s, 2);
  testing::put32(s, 0);
  testing::put32(s, 0);
  testing::put32(s, 0xFFFFFF);
  return s + data;
}

// A grey PNG whose header declares `width` columns, its data a single
// row of eight.
std::string wide_png(uint32_t width) {
  std::string png = testing::png_bytes(testing::block_picture(8, 1), {.grey = true});
  for (int i = 0; i < 4; ++i) png[16 + static_cast<size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
  const uint32_t crc = testing::png_crc32(std::string_view(png).substr(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

struct ChildScan {
  uint64_t peak_bytes = 0;  // the child's maximum resident size
  std::string counts;       // "scanned failed", or "" when it did not finish
};

// A scan of `root` in a process of its own (this program, running only
// the test below), so that the peak memory of that process is the scan's.
ChildScan scan_in_a_child(const std::string& root, const std::string& report) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("ORDALIS_SCAN_ROOT=" + root);
  env.push_back("ORDALIS_SCAN_REPORT=" + report);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SimilarMemory.ScanOfTheFolderNamedByItsParent";
  char* argv[] = {program.data(), filter.data(), nullptr};
  // The child's own report would be taken for this test's.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ChildScan out;
  const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return out;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  out.peak_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  std::ifstream in(report);
  std::getline(in, out.counts);
  return out;
}

TEST(SimilarMemory, ScanOfTheFolderNamedByItsParent) {
  const char* root = std::getenv("ORDALIS_SCAN_ROOT");
  const char* report = std::getenv("ORDALIS_SCAN_REPORT");
  if (root == nullptr || report == nullptr) GTEST_SKIP() << "a part of CraftedPicturesStayWithinTheAllowance";
  auto r = find_similar_images(root, {}, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  std::ofstream(report) << r->scanned << ' ' << r->failed << '\n';
}

// Small files declaring huge pictures, many of each scanned at once: all
// the workers' decodes together hold no more than the one allowance,
// whether a picture is refused from its header or decoded under its share.
TEST(SimilarMemory, CraftedPicturesStayWithinTheAllowance) {
  const struct {
    const char* name;
    std::string bytes;
    int copies;
    const char* counts;
  } cases[] = {
      // Seven bytes a pixel with the library's own buffer: past the limit.
      {"lossless.webp", webp_file(riff_chunk("VP8L", one_grey_lossless(14280, 12440, 0x80))), 16, "0 16"},
      // Its canvas, the decoder's copy and a frame's decoding: past the limit.
      {"animated.webp", animated_webp(11000, 11000), 16, "0 16"},
      // 179 MB each, decoded whole: two at a time. (Four of them: each
      // takes seconds to go through the thumbnail.)
      {"rle.bmp", rle_bmp(13377, 13377), 4, "4 0"},
      // libpng's rows, ours and the thumbnail's: past the limit.
      {"wide.png", wide_png(200'000'000), 16, "0 16"},
      // The baseline: small pictures through the same scan.
      {"small.png", testing::png_bytes(testing::block_picture(64, 64)), 16, "16 0"},
  };
  TempDir t;
  std::map<std::string, uint64_t> peak;
  for (const auto& c : cases) {
    const std::string root = t.mkdir(c.name);
    for (int i = 0; i < c.copies; ++i)
      t.write(std::string(c.name) + "/" + std::to_string(i) + "-" + c.name, testing::padded(c.bytes, 10240));
    const ChildScan scan = scan_in_a_child(root, t.str() + "/" + c.name + ".counts");
    EXPECT_EQ(scan.counts, c.counts) << c.name;
    peak[c.name] = scan.peak_bytes;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory: the peaks are judged in the release build";
#endif
  for (const auto& c : cases) {
    EXPECT_LE(peak[c.name], peak["small.png"] + kImageMemoryLimit)
        << c.name << ": " << peak[c.name] / 1048576 << " MiB at the peak, " << peak["small.png"] / 1048576
        << " MiB for small pictures";
  }
}

TEST(SimilarGroups, ChainsJoinAndTheThresholdStopsAt64) {
  using Sets = std::vector<std::vector<uint32_t>>;
  const std::vector<uint64_t> chain = {0x0, 0xFF, 0xFFFF, ~uint64_t{0}, 0x0};
  const std::vector<uint64_t> opposite = {0x0, ~uint64_t{0}};
  const struct {
    const std::vector<uint64_t>& hashes;
    uint32_t threshold;
    Sets sets;
  } cases[] = {
      {chain, 0, {{0, 4}}},
      {chain, 7, {{0, 4}}},
      // 0 - 0xFF - 0xFFFF is one chain although its ends are 16 apart.
      {chain, 8, {{0, 1, 2, 4}}},
      {chain, 47, {{0, 1, 2, 4}}},
      {chain, 48, {{0, 1, 2, 3, 4}}},
      {opposite, 63, {}},
      {opposite, 64, {{0, 1}}},
      {opposite, 100, {{0, 1}}},
  };
  for (const auto& c : cases) {
    auto sets = group_similar_hashes(c.hashes, c.threshold, CancelFlag());
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, c.sets) << c.threshold;
  }
  EXPECT_EQ(*group_similar_hashes({5, 9, 5, 9, 7}, 0, CancelFlag()), (Sets{{0, 2}, {1, 3}}));

  CancelFlag cancel;
  cancel.set();
  auto cancelled = group_similar_hashes(chain, 10, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "已取消");
}

TEST(SimilarGroups, UnionFindCompressesTheWholePath) {
  std::vector<uint32_t> parent = {1, 2, 3, 4, 4, 5};
  EXPECT_EQ(union_find_root(parent, 0), 4u);
  EXPECT_EQ(parent, (std::vector<uint32_t>{4, 4, 4, 4, 4, 5}));
  EXPECT_EQ(union_find_root(parent, 5), 5u);
}

// Pictures written into a tree for the finder.
struct Tree {
  TempDir t;
  std::string root = t.mkdir("root");
  std::string put(const std::string& relative, uint64_t hash, size_t size = 10240) const {
    return t.write("root/" + relative, testing::padded(testing::png_bytes(testing::picture_with_hash(hash)), size));
  }
};

struct Found {
  Result<SimilarReport> report;
  std::vector<Progress> reports;
};

Found find_in(const std::string& root, SimilarOptions options = {},
              std::function<void(const Progress&, const CancelFlag&)> on_report = {}) {
  Found r;
  std::mutex mutex;
  CancelFlag flag;
  const ProgressCallback progress = [&](const Progress& p) {
    if (on_report) on_report(p, flag);
    std::lock_guard lock(mutex);
    r.reports.push_back(p);
  };
  r.report = find_similar_images(root, options, flag, progress);
  return r;
}

std::set<std::string> names(const SimilarGroup& g) {
  std::set<std::string> out;
  for (const SimilarImage& i : g.images) out.insert(i.name);
  return out;
}

TEST(SimilarFind, WhichFilesCount) {
  Tree tr;
  for (const char* name : {"PHOTO.JPG", "scan.TiFf", "b.Png", "exact.png", "sub/deep/d.webp", "bad\xff.gif"})
    tr.put(name, 0x42);
  for (const char* name : {"a.jpe", "a.png.bak", "a.", ".png", "png", "noext"}) tr.put(name, 0x42);
  tr.put("small.png", 0x42, 10239);
  tr.put(".hidden/h.png", 0x42);
  tr.put(".h.png", 0x42);
  fs::create_symlink(tr.root + "/exact.png", tr.root + "/link.png");
  fs::create_hard_link(tr.root + "/exact.png", tr.root + "/hard-link.png");
  const std::set<std::string> taken = {"PHOTO.JPG", "scan.TiFf", "b.Png", "sub/deep/d.webp", "bad\xef\xbf\xbd.gif"};
  for (bool skip_hidden : {false, true}) {
    Found r = find_in(tr.root, {.skip_hidden = skip_hidden});
    ASSERT_TRUE(r.report) << r.report.error();
    ASSERT_EQ(r.report->groups.size(), 1u);
    std::set<std::string> found;
    for (const SimilarImage& i : r.report->groups[0].images) {
      found.insert(fs::relative(i.path, tr.root).string());
      EXPECT_EQ(i.size, 10240u);
      EXPECT_EQ(i.distance, 0u);
    }
    // One of the two paths of the hard-linked file, never both.
    EXPECT_EQ(found.count("exact.png") + found.count("hard-link.png"), 1u);
    found.erase("exact.png");
    found.erase("hard-link.png");
    std::set<std::string> expected = taken;
    if (!skip_hidden) expected.insert({".hidden/h.png", ".h.png"});
    EXPECT_EQ(found, expected) << skip_hidden;
    EXPECT_EQ(r.report->scanned, expected.size() + 1);
    EXPECT_EQ(r.report->failed, 0u);
    EXPECT_FALSE(r.report->truncated);
  }
}

TEST(SimilarFind, ReferenceIsTheFirstMetAndGroupsComeBySize) {
  Tree tr;
  // Two groups at threshold 4: {a, B, c, d} by distances 0..3 and {x, y}.
  tr.put("a.png", 0x0);
  tr.put("B.png", 0x0);
  tr.put("c.png", 0x3);
  tr.put("sub/d.png", 0x7);
  tr.put("x.png", 0xFFFF000000000000);
  tr.put("sub/y.png", 0xFFFF000000000001);
  tr.put("lonely.png", 0x0000FFFF00000000);
  const std::map<std::string, uint64_t> hash_of = {{"a.png", 0x0},
                                                   {"B.png", 0x0},
                                                   {"c.png", 0x3},
                                                   {"d.png", 0x7},
                                                   {"x.png", 0xFFFF000000000000},
                                                   {"y.png", 0xFFFF000000000001}};
  Found r = find_in(tr.root, {.threshold = 4});
  ASSERT_TRUE(r.report) << r.report.error();
  ASSERT_EQ(r.report->groups.size(), 2u);
  EXPECT_EQ(names(r.report->groups[0]), (std::set<std::string>{"a.png", "B.png", "c.png", "d.png"}));
  EXPECT_EQ(names(r.report->groups[1]), (std::set<std::string>{"x.png", "y.png"}));
  for (const SimilarGroup& g : r.report->groups) {
    // The reference: of the group's pictures, the one the walk met first.
    const std::string reference = testing::first_met(tr.root, names(g));
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (const std::string& n : names(g)) expected.push_back({hash_distance(hash_of.at(n), hash_of.at(reference)), n});
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<uint32_t, std::string>> got;
    for (const SimilarImage& i : g.images) got.push_back({i.distance, i.name});
    EXPECT_EQ(got, expected) << "reference " << reference;
  }
  EXPECT_EQ(r.report->scanned, 7u);
}

TEST(SimilarFind, FailedPicturesAreCountedAndLeftOut) {
  Tree tr;
  tr.put("a.png", 0x1);
  tr.put("b.png", 0x1);
  tr.t.write("root/damaged.png", testing::padded("\x89PNG\r\n\x1a\n", 10240));
  tr.t.write("root/not-a-picture.jpg", std::string(10240, 'j'));
  const std::string unreadable = tr.put("unreadable.png", 0x1);
  testing::ScopedFault fault(platform::FaultOp::kOpenRead, unreadable, EACCES);
  Found r = find_in(tr.root);
  ASSERT_TRUE(r.report) << r.report.error();
  EXPECT_EQ(r.report->scanned, 2u);
  EXPECT_EQ(r.report->failed, 3u);
  ASSERT_EQ(r.report->groups.size(), 1u);
  EXPECT_EQ(names(r.report->groups[0]), (std::set<std::string>{"a.png", "b.png"}));
}

TEST(SimilarFind, ProgressOpensTheHashingThenEverySixteen) {
  for (int count : {0, 15, 16, 40}) {
    Tree tr;
    for (int i = 0; i < count; ++i) tr.put(testing::numbered(i), 0x5);
    Found r = find_in(tr.root);
    ASSERT_TRUE(r.report);
    std::vector<uint64_t> done;
    for (const Progress& p : r.reports) {
      done.push_back(p.done);
      EXPECT_EQ(p.phase, kSimilarPhaseDecode);
      EXPECT_EQ(p.total, uint64_t(count));
      ASSERT_TRUE(p.current);
      if (p.done == 0) {
        EXPECT_EQ(*p.current, "");
      } else {
        EXPECT_TRUE(p.current->starts_with("p") && p.current->ends_with(".png")) << *p.current;
      }
    }
    std::sort(done.begin(), done.end());
    const std::map<int, std::vector<uint64_t>> expected = {{0, {}}, {15, {0}}, {16, {0, 16}}, {40, {0, 16, 32}}};
    EXPECT_EQ(done, expected.at(count)) << count;
  }
}

TEST(SimilarFind, CancelInTheWalkAndInTheHashing) {
  Tree tr;
  for (int i = 0; i < 40; ++i) tr.put(testing::numbered(i), 0x5);
  CancelFlag before;
  before.set();
  auto walk = find_similar_images(tr.root, {}, before, {});
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error(), "已取消");
  // Set at the opening report: every picture becomes a no-op.
  Found hashing = find_in(tr.root, {}, [](const Progress&, const CancelFlag& f) { f.set(); });
  ASSERT_FALSE(hashing.report);
  EXPECT_EQ(hashing.report.error(), "已取消");
  EXPECT_EQ(hashing.reports.size(), 1u);
}

TEST(SimilarFind, RootThatIsNoFolder) {
  // The root itself is never a candidate, even a picture big enough to
  // count: a root that is no folder has nothing below it.
  Tree pictures;
  const std::string file = pictures.put("file.png", 0x9);
  for (const std::string& root : {file, pictures.root + "/missing"}) {
    const Found r = find_in(root);
    ASSERT_TRUE(r.report) << r.report.error();
    EXPECT_TRUE(r.report->groups.empty());
    EXPECT_EQ(r.report->scanned, 0u);
    EXPECT_TRUE(r.reports.empty());
  }
  // A link to a folder is walked as the folder.
  Tree tr;
  tr.put("a.png", 0x9);
  tr.put("b.png", 0x9);
  fs::create_symlink(tr.root, tr.t.str() + "/link");
  Found r = find_in(tr.t.str() + "/link");
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->groups.size(), 1u);
}

// A bind mount shows the tree's pictures a second time with the same
// device number: one picture shown as its own copy at distance 0 would
// invite the user to trash the only file.
TEST(SimilarFind, ABindMountInsideTheTreeShowsNoPictureTwice) {
  Tree tr;
  tr.put("folder/a.png", 0x77);
  tr.put("copy-of-a.png", 0x77);
  const std::string bound_folder = tr.t.mkdir("root/bound");
  const std::string f = tr.put("f.png", 0xFFFF0000FFFF0000);
  const std::string g = tr.put("g.png", 0xFFFF0000FFFF0000);
  if (mount((tr.root + "/folder").c_str(), bound_folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  const bool file_bound = mount(f.c_str(), g.c_str(), nullptr, MS_BIND, nullptr) == 0;
  Found r = find_in(tr.root);
  umount2(bound_folder.c_str(), MNT_DETACH);
  if (file_bound) umount2(g.c_str(), MNT_DETACH);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->scanned, file_bound ? 3u : 4u);
  std::set<std::set<std::string>> groups;
  for (const SimilarGroup& group : r.report->groups) groups.insert(names(group));
  std::set<std::set<std::string>> expected = {{"a.png", "copy-of-a.png"}};
  if (!file_bound) expected.insert({"f.png", "g.png"});
  EXPECT_EQ(groups, expected);
}

}  // namespace
}  // namespace ordalis
