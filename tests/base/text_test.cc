#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

#include <unicode/utf8.h>

#include <random>

#include <sys/mman.h>
#include <unistd.h>

namespace ordalis {
namespace {

TEST(LossyUtf8, ReplacesEachBadSequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one maximal subpart: one U+FFFD.
      {"x\xE6\x96", "x\xEF\xBF\xBD"},
      // An overlong encoding: each byte is its own ill-formed sequence.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

// The decoder is our own (lengths past 2 GiB are checked whole); ICU's
// U8_NEXT is the reference for what counts as one ill-formed sequence.
std::string icu_lossy(std::string_view s) {
  std::string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

TEST(LossyUtf8, AgreesWithIcuOnEveryKindOfBadSequence) {
  const std::string edges[] = {
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF", "\xF8\x88\x80\x80\x80",
      "\xC2",         "\xE2\x82",         "\xF0\x9F\x98", "\xEF\xBF\xBD",     "\xF4\x8F\xBF\xBF"};
  for (const std::string& e : edges) {
    EXPECT_EQ(lossy_utf8(e), icu_lossy(e)) << e;
    EXPECT_EQ(is_valid_utf8(e), icu_lossy(e) == e) << e;
  }
  // Random bytes, weighted toward the lead and continuation ranges.
  std::mt19937 rng(7);
  const unsigned char alphabet[] = {0x41, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF,
                                    0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int k = rng() % 24; k > 0; --k) s.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
    ASSERT_EQ(lossy_utf8(s), icu_lossy(s));
    ASSERT_EQ(is_valid_utf8(s), icu_lossy(s) == s);
  }
}

// Texts past 2 GiB are checked whole: a 32-bit length would wrap and pass
// anything. The text is one 2 MiB block of zeros mapped again and again
// (little memory, few page faults), then a block that ends in a bad byte.
TEST(IsValidUtf8, ChecksTextsPastTwoGibibytes) {
  constexpr size_t kBlock = size_t{2} << 20;
  constexpr size_t kBlocks = 1025;  // 2 GiB and one block
  const size_t size = kBlock * kBlocks;
  const int zeros = memfd_create("zeros", 0);
  const int last = memfd_create("last", 0);
  ASSERT_TRUE(zeros >= 0 && last >= 0);
  ASSERT_EQ(ftruncate(zeros, kBlock), 0);
  ASSERT_EQ(ftruncate(last, kBlock), 0);
  ASSERT_EQ(pwrite(last, "\xff", 1, kBlock - 1), 1);
  char* base = static_cast<char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  for (size_t i = 0; i < kBlocks; ++i) {
    const int fd = i + 1 == kBlocks ? last : zeros;
    ASSERT_NE(mmap(base + i * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0), MAP_FAILED);
  }
  EXPECT_TRUE(is_valid_utf8(std::string_view(base, size - 1)));
  EXPECT_FALSE(is_valid_utf8(std::string_view(base, size)));
  munmap(base, size);
  close(zeros);
  close(last);
}

TEST(TrimWhiteSpace, UsesTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("  a b  "), "a b");
  EXPECT_EQ(trim_white_space("\u3000\u00A0名\u2029\u0085"), "名");
  EXPECT_EQ(trim_white_space("\t\n\v\f\r "), "");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");
}

TEST(CaseMapping, IsFullAndRootLocale) {
  EXPECT_EQ(to_lower_full("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  // Final sigma, and the Turkish dotted capital I without a Turkish locale.
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower_full("İ"), "i\u0307");
  EXPECT_EQ(to_lower_full("ÀÉ"), "àé");
  // Text with no cased letter maps to itself; one cased letter among
  // others that have no case is mapped all the same.
  EXPECT_EQ(to_lower_full("新建文件夹-39"), "新建文件夹-39");
  EXPECT_EQ(to_upper_full("新建文件夹-39"), "新建文件夹-39");
  EXPECT_EQ(to_lower_full("照片Ä"), "照片ä");
  EXPECT_EQ(to_upper_full("照片ß"), "照片SS");
  EXPECT_EQ(to_upper_full("ǅ"), "Ǆ");
  EXPECT_EQ(to_lower_full("ǅ"), "ǆ");
}

TEST(DescribeJsonValue, NamesWhatWasFound) {
  const struct {
    std::string json_text, description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"10.0", "floating point `10.0`"},
      {"2.5", "floating point `2.5`"},
      {"1e3", "floating point `1000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0.5", "floating point `-0.5`"},
      {"0.1", "floating point `0.1`"},
      {"\"3\"", "string \"3\""},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_json_value(json::parse(c.json_text)), c.description) << c.json_text;
  }
}

TEST(JsonText, SortsKeysBytewise) {
  json value = {{"ok", 1}, {"failed", json::array()}, {"Z", 0}, {"é", 2}};
  EXPECT_EQ(to_json_text(value), R"({"Z":0,"failed":[],"ok":1,"é":2})");
}

}  // namespace
}  // namespace ordalis
