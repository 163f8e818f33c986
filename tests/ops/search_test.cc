#include "ops/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "ops/kit/regex.h"
#include "platform/walk/walk.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

SearchOptions names(std::string pattern, bool regex = false) {
  SearchOptions o;
  o.name_pattern = std::move(pattern);
  o.name_is_regex = regex;
  return o;
}

SearchOptions contents(std::string pattern, bool regex = false) {
  SearchOptions o;
  o.content_pattern = std::move(pattern);
  o.content_is_regex = regex;
  return o;
}

// A detector that guesses as a test says, so no case depends on what the
// real detector makes of a few bytes.
EncodingDetector guessing(std::string encoding) {
  return [encoding](std::string_view) { return encoding; };
}

struct Outcome {
  Result<SearchResult> result;
  std::vector<Progress> reports;
  SearchStats stats;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const SearchHit& h : result->hits) out.push_back(h.name);
    return out;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const SearchHit& h : result->hits) out.push_back(h.path);
    return out;
  }
};

Outcome search(const std::string& root, const SearchOptions& options,
               const EncodingDetector& detect = detect_legacy_encoding, const CancelFlag& cancel = {},
               const std::function<void(const Progress&)>& on_report = {}) {
  Outcome out{fail(std::string()), {}, {}};
  const ProgressCallback progress = [&](const Progress& p) {
    out.reports.push_back(p);
    if (on_report) on_report(p);
  };
  out.result = search_files(root, options, progress, cancel, detect, &out.stats);
  return out;
}

// The files of a sequential walk, in its order: what the hits must follow.
std::vector<std::string> walk_files(const std::string& root, bool skip_hidden = false) {
  std::vector<std::string> out;
  platform::walk_tree(root, {.skip_hidden = skip_hidden}, [&](const platform::WalkEntry& e) {
    if (e.kind == platform::EntryKind::kOther) out.push_back(std::string(e.path));
    return platform::WalkControl::kContinue;
  });
  return out;
}

TEST(SearchPreparation, RefusalsBeforeTheWalkInTheirOrder) {
  TempDir t;
  t.write("a.txt", "a");
  struct Case {
    SearchOptions options;
    std::string error;
  } cases[] = {
      {{}, "名称与内容模式至少填一项"},
      {{.name_is_regex = true, .content_is_regex = true}, "名称与内容模式至少填一项"},
      // The name's fault is reported first.
      {{.name_pattern = "(", .content_pattern = "[", .name_is_regex = true, .content_is_regex = true},
       "名称正则无效: missing ): ("},
      {{.name_pattern = "(", .content_pattern = "(", .content_is_regex = true}, "内容正则无效: missing ): ("},
      // The engine's own words, whatever its release.
      {names("(?=a)", true), "名称正则无效: " + compile_regex("(?=a)").error()},
      {contents(R"((a)\1)", true), "内容正则无效: " + compile_regex(R"((a)\1)").error()},
  };
  for (const Case& c : cases) {
    const Outcome o = search(t.str(), c.options);
    ASSERT_FALSE(o.result) << c.error;
    EXPECT_EQ(o.result.error(), c.error);
    EXPECT_TRUE(o.reports.empty());
  }
}

TEST(SearchNames, SubstringsIgnoreCaseExpressionsDoNot) {
  TempDir t;
  for (const char* name : {"Report.txt", "REPORT.md", "IMG_0001.jpg", "img_0001.jpg", "x_IMG_1.jpg", "a   b.txt",
                           "ΟΔΟΣ 1.txt", "数据.txt", "\xE2\x84\xAA-kelvin"}) {
    t.write(name, "x");
  }
  struct Case {
    SearchOptions options;
    std::vector<std::string> hits;  // sorted
  } cases[] = {
      {names("rep"), {"REPORT.md", "Report.txt"}},
      {names("^IMG_", true), {"IMG_0001.jpg"}},
      {names("(?i)^img_", true), {"IMG_0001.jpg", "img_0001.jpg"}},
      {names("   "), {"a   b.txt"}},
      // Full lower case: a capital sigma ending a word is a final sigma.
      {names("οδος "), {"ΟΔΟΣ 1.txt"}},
      {names("οδοσ "), {}},
      {names("k-k"), {"\xE2\x84\xAA-kelvin"}},
      // Classes are Unicode's; a named group in either form.
      {names(R"(^(?<stem>\w+)\.txt$)", true), {"Report.txt", "数据.txt"}},
      // A regular-expression flag with an empty pattern is no condition.
      {{.name_pattern = "md", .content_is_regex = true}, {"REPORT.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.name_pattern);
    Outcome o = search(t.str(), c.options);
    ASSERT_TRUE(o.result) << o.result.error();
    std::vector<std::string> got = o.names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.hits);
    for (const SearchHit& h : o.result->hits) EXPECT_FALSE(h.match_line);
    EXPECT_EQ(o.stats.opened, 0u);
  }
}

TEST(SearchNames, HitsCarryTheListingsMetadata) {
  TempDir t;
  const std::string file = t.write("sub/Report.txt", "12345");
  fs::last_write_time(file,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  t.write("bad-\xff.txt", "x");
  Outcome o = search(t.str(), names(".txt"));
  ASSERT_TRUE(o.result);
  std::vector<SearchHit> hits = o.result->hits;
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.name < b.name; });
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].name, "Report.txt");
  EXPECT_EQ(hits[0].path, t.str() + "/sub/Report.txt");
  EXPECT_EQ(hits[0].size, 5u);
  EXPECT_EQ(hits[0].modified, 1700000000);
  EXPECT_EQ(hits[1].name, "bad-\xEF\xBF\xBD.txt");
  EXPECT_EQ(hits[1].path, t.str() + "/bad-\xEF\xBF\xBD.txt");
}

// One file's content against one pattern.
struct ContentCase {
  std::string name;
  std::string content;
  SearchOptions options;
  std::optional<MatchLine> line;
  std::string guess = "windows-1252";  // the detector's answer
};

TEST(SearchContent, LinesDecodingAndTheReportedText) {
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
    return s;
  }();
  const ContentCase cases[] = {
      {"empty file", "", contents("a"), std::nullopt},
      {"zero byte", std::string("word\0word", 9), contents("word"), std::nullopt},
      {"UTF-16LE with mark", std::string("\xFF\xFEw\0o\0r\0d\0", 10), contents("word"), std::nullopt},
      {"UTF-16BE with mark, no zero byte", "\xFE\xFF\x4E\x2D\x65\x87", contents("中文"), MatchLine{1, "中文"}},
      {"UTF-8 mark then ^word", "\xEF\xBB\xBFword one", contents("^word", true), MatchLine{1, "word one"}},
      {"UTF-8 mark with a bad byte", "\xEF\xBB\xBFx\xFFword", contents("word"), MatchLine{1, "x\xEF\xBF\xBDword"},
       "ISO-2022-JP"},
      {"GBK after a failed guess", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4", contents("中文"), MatchLine{1, "中文测试"},
       "ISO-2022-JP"},
      {"the guess decodes", "caf\xE9 ol\xE9", contents("CAFÉ"), MatchLine{1, "café olé"}},
      {"CRLF", "one\r\ntwo", contents("one$", true), MatchLine{1, "one"}},
      {"CRLF, second line", "one\r\ntwo\r\n", contents("TWO"), MatchLine{2, "two"}},
      {"lone CR", "one\rtwo", contents("two"), MatchLine{1, "one\rtwo"}},
      {"needle with a CR", "one\rtwo", contents("e\rt"), MatchLine{1, "one\rtwo"}},
      {"a dropped CR is not there", "one\r\ntwo", contents("e\r"), std::nullopt},
      {"one word and a line feed", "word\n", contents("^word$", true), MatchLine{1, "word"}},
      {"empty lines count", "\n\nword", contents("word"), MatchLine{3, "word"}},
      {"line count past other text", "中\n\xE2\x84\xAA\n", contents("k"), MatchLine{2, "\xE2\x84\xAA"}},
      {"trimmed", "   two words   ", contents("two"), MatchLine{1, "two words"}},
      {"trimmed of U+3000", "\xE3\x80\x80x\xE3\x80\x80\t", contents("x"), MatchLine{1, "x"}},
      {"200 characters whole", e200, contents("é"), MatchLine{1, e200}},
      {"201 characters cut", e200 + "\xC3\xA9", contents("é"), MatchLine{1, e200 + "\xE2\x80\xA6"}},
      {"the first matching line", "a\nword 1\nword 2", contents("word"), MatchLine{2, "word 1"}},
      {"expressions respect case", "Word", contents("word", true), std::nullopt},
      {"a final sigma", "ΟΔΟΣ", contents("οδος"), MatchLine{1, "ΟΔΟΣ"}},
      // Letters outside ASCII whose lower case is ASCII.
      {"KELVIN SIGN", "x \xE2\x84\xAAit", contents("KIT"), MatchLine{1, "x \xE2\x84\xAAit"}},
      {"CAPITAL I WITH DOT ABOVE", "conf\xC4\xB0", contents("confi"), MatchLine{1, "conf\xC4\xB0"}},
      // Found through the part that lower-casing cannot make ("量子" here,
      // " 1" below), on the line whose lower case holds the whole.
      {"a word with a fixed part", "量子e\n量子\xC3\x89!", contents("量子é"), MatchLine{2, "量子\xC3\x89!"}},
      {"a fixed part on another line", "x 1\nΟΔΟΣ 1", contents("ΟΔΟΣ 1"), MatchLine{2, "ΟΔΟΣ 1"}},
      {"an ASCII word in GBK text", "\xD6\xD0\xCE\xC4 Word", contents("word"), MatchLine{1, "中文 Word"},
       "ISO-2022-JP"},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.write("file.txt", c.content);
    Outcome o = search(t.str(), c.options, guessing(c.guess));
    ASSERT_TRUE(o.result) << o.result.error();
    if (!c.line) {
      EXPECT_TRUE(o.result->hits.empty());
      continue;
    }
    ASSERT_EQ(o.result->hits.size(), 1u);
    const SearchHit& hit = o.result->hits[0];
    ASSERT_TRUE(hit.match_line);
    EXPECT_EQ(hit.match_line->number, c.line->number);
    EXPECT_EQ(hit.match_line->text, c.line->text);
    EXPECT_EQ(hit.size, c.content.size());
  }
}

TEST(SearchContent, TheDetectorIsAskedOnlyWhereTheWordCanBe) {
  TempDir t;
  t.write("latin.txt", "caf\xE9 au lait");
  std::atomic<int> asked{0};
  const EncodingDetector counting = [&](std::string_view) {
    ++asked;
    return std::string("windows-1252");
  };
  // Not in the bytes, whatever the encoding: an "i" or "k" could be a
  // letter outside ASCII, but the rest of the word is not there.
  for (const char* absent : {"tea", "milk", "lit"}) {
    Outcome o = search(t.str(), contents(absent), counting);
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.result->hits.empty());
  }
  EXPECT_EQ(asked, 0);
  // "ui" could end in CAPITAL I WITH DOT ABOVE: the text is decoded.
  Outcome maybe = search(t.str(), contents("ui"), counting);
  ASSERT_TRUE(maybe.result);
  EXPECT_TRUE(maybe.result->hits.empty());
  EXPECT_EQ(asked, 1);
  asked = 0;
  Outcome present = search(t.str(), contents("café"), counting);
  ASSERT_TRUE(present.result);
  EXPECT_EQ(present.names(), std::vector<std::string>{"latin.txt"});
  EXPECT_EQ(asked, 1);
}

TEST(SearchContent, SizeLimitsAreExact) {
  TempDir t;
  std::string big(kSearchMaxContentBytes - 4, 'x');
  big += "word";
  t.write("exact", big);
  t.write("over", "y" + big);
  Outcome o = search(t.str(), contents("word"));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.names(), std::vector<std::string>{"exact"});
}

TEST(SearchContent, FilesAreReadToTheirEndOrTheirFirstZeroByte) {
  constexpr size_t k64 = 64 << 10;
  const auto padded = [](size_t size, std::string tail) { return std::string(size - tail.size(), 'x') + tail; };
  struct Case {
    std::string name;
    std::string content;
    uint64_t max_bytes;
    bool hit;
  } cases[] = {
      {"the word at the end of a small file", padded(100, "\nword"), kSearchMaxContentBytes, true},
      {"one page", padded(4096, "\nword"), kSearchMaxContentBytes, true},
      {"one byte past a page", padded(4097, "\nword"), kSearchMaxContentBytes, true},
      {"a zero byte past a page", "word" + padded(4097, std::string("\0", 1)), kSearchMaxContentBytes, false},
      {"64 KiB", padded(k64, "\nword"), kSearchMaxContentBytes, true},
      {"one byte more", padded(k64 + 1, "\nword"), kSearchMaxContentBytes, true},
      {"far past the first read", padded(3 * k64 + 17, "\nword"), kSearchMaxContentBytes, true},
      {"a zero byte past the first read", "word" + padded(2 * k64, std::string("\0", 1)), kSearchMaxContentBytes,
       false},
      {"a small limit, met", padded(10, "\nword"), 10, true},
      {"a small limit, passed", padded(11, "\nword"), 10, false},
      {"a limit past the first read, passed", padded(k64 + 2, "word"), k64 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string file = t.write("d/file.txt", c.content);
    fs::last_write_time(
        file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
    SearchOptions options = contents("WORD");
    options.max_content_bytes = c.max_bytes;
    // Below a folder, and as the root itself.
    for (const std::string& root : {t.str(), file}) {
      Outcome o = search(root, options);
      ASSERT_TRUE(o.result) << o.result.error();
      ASSERT_EQ(o.result->hits.size(), c.hit ? 1u : 0u) << root;
      if (!c.hit) continue;
      const SearchHit& hit = o.result->hits[0];
      EXPECT_EQ(hit.path, file);
      EXPECT_EQ(hit.size, c.content.size());
      EXPECT_EQ(hit.modified, 1700000000);
      ASSERT_TRUE(hit.match_line);
      EXPECT_EQ(hit.match_line->text, "word");
    }
  }
}

TEST(SearchContent, BothConditionsMustHold) {
  TempDir t;
  t.write("match.txt", "word");
  t.write("match.md", "other");
  t.write("other.txt", "word");
  Outcome o = search(t.str(), {.name_pattern = "match", .content_pattern = "word"});
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.names(), std::vector<std::string>{"match.txt"});
  // Only files whose name passed were opened.
  EXPECT_EQ(o.stats.opened, 2u);
}

TEST(SearchDecoding, DecodersAndTheDetectorsOwnRule) {
  EXPECT_EQ(decode_strict("\x80", "gbk"), "\xE2\x82\xAC");
  EXPECT_EQ(decode_strict("a\xD6\xD0", "gbk"), "a中");
  EXPECT_EQ(decode_strict("\xFF", "gbk"), std::nullopt);
  EXPECT_EQ(decode_replacing("a\xFF"
                             "b",
                             "gbk"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decode_strict("\xE9", "windows-1252"), "é");
  EXPECT_EQ(decode_strict(std::string("\x00\xD8", 2), "UTF-16LE"), std::nullopt);
  EXPECT_EQ(decode_replacing("a", "no-such-encoding"), "\xEF\xBF\xBD");
  for (const char* bytes : {"\xD6\xD0\xCE\xC4", "caf\xE9", "\x81\x30\x81\x30"}) {
    const std::string guess = detect_legacy_encoding(bytes);
    EXPECT_NE(guess, "UTF-8");
    EXPECT_FALSE(guess.starts_with("UTF-16")) << guess;
  }
}

// `text` (UTF-8) in a legacy encoding, by the C library's converters: the
// fixtures are not made by the decoders under test.
std::string encoded(std::string_view text, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter for ") + encoding);
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t out_left = out.size();
  const size_t done = iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || in_left != 0)
    throw std::runtime_error(std::string("cannot convert to ") + encoding);
  out.resize(out.size() - out_left);
  return out;
}

// Texts in legacy encodings, each in its own language, found with the real
// detector: alone (too short for the detector's statistics) and as the
// last line of a long text.
TEST(SearchDecoding, LegacyTextsOfEachLanguageAreFound) {
  struct Case {
    const char* encoding;
    std::string line;    // the line sought
    std::string filler;  // a line of the long text before it
    std::string needle;
  };
  const Case cases[] = {
      {"SHIFT_JIS", "東京へようこそ", "私たちは駅の近くの喫茶店でコーヒーを飲みました。明日は雨が降るそうです。",
       "東京"},
      {"EUC-JP", "大阪へようこそ", "私たちは駅の近くの喫茶店でコーヒーを飲みました。明日は雨が降るそうです。", "大阪"},
      {"EUC-KR", "서울에 오신 것을 환영합니다", "우리는 역 근처 카페에서 커피를 마셨습니다. 내일은 비가 온다고 합니다.",
       "서울에 오신"},
      {"BIG5", "臺北歡迎你", "我們在車站附近的咖啡店喝了咖啡。明天好像會下雨。", "臺北"},
      {"GBK", "中文测试", "我们在车站附近的咖啡店喝了咖啡。明天好像会下雨。", "中文"},
      {"GBK", "hello 世界 this is a test 测试 of mixed text",
       "the server read the request and the client read the response", "世界"},
      {"GBK", "int main() {  // 主函数", "  return run(argc, argv);", "主函数"},
      {"CP1252", "Grüße aus München",
       "Wir haben einen schönen Tag im Englischen Garten verbracht und Weißwürste gegessen.", "münchen"},
      {"CP1252", "Mañana en España", "El niño comió una piña y bebió café con leche en la plaza.", "españa"},
  };
  constexpr int kFillerLines = 20;
  for (const Case& c : cases) {
    for (const bool long_text : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}{}", c.encoding, c.line, long_text ? ", long" : ""));
      std::string text = c.line;
      if (long_text) {
        text.clear();
        for (int i = 0; i < kFillerLines; ++i) text += c.filler + "\n";
        text += c.line + "\n";
      }
      TempDir t;
      t.write("file.txt", encoded(text, c.encoding));
      Outcome o = search(t.str(), contents(c.needle));
      ASSERT_TRUE(o.result) << o.result.error();
      EXPECT_EQ(o.result->hits.size(), 1u);
      if (o.result->hits.size() != 1 || !o.result->hits[0].match_line) continue;
      EXPECT_EQ(o.result->hits[0].match_line->number, long_text ? kFillerLines + 1 : 1);
      EXPECT_EQ(o.result->hits[0].match_line->text, trim_white_space(c.line));
    }
  }
}

TEST(SearchWalk, WalkOrderHiddenEntriesAndLinks) {
  testing::SampleTree tree;
  // Every regular file of the sample tree holds its own name's letter
  // twice or more; "to-a" is a link to a.txt and must not be searched.
  struct Case {
    std::string name;
    std::string root;
    SearchOptions options;
    std::vector<std::string> hits;  // relative to the root, sorted
  } cases[] = {
      {"names",
       tree.root,
       names("."),
       {".hidden/h.txt", "a.txt", "bad-\xEF\xBF\xBD.txt", "sub-x.txt", "sub/.cache/d.txt", "sub/.env", "sub/b.txt",
        "sub/deeper/c.txt"}},
      {"names without hidden",
       tree.root,
       {.name_pattern = ".", .skip_hidden = true},
       {"a.txt", "bad-\xEF\xBF\xBD.txt", "sub-x.txt", "sub/b.txt", "sub/deeper/c.txt"}},
      {"a FIFO is a file by name", tree.root, names("fifo"), {"fifo"}},
      {"content of a FIFO or through a link is never read", tree.root, contents("aa"), {"a.txt"}},
      {"content without hidden", tree.root, {.content_pattern = "d", .skip_hidden = true}, {}},
      {"content with hidden", tree.root, contents("d"), {"sub/.cache/d.txt"}},
      {"a root that is a link", tree.top + "/root-link", contents("bb"), {"sub/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = search(c.root, c.options);
    ASSERT_TRUE(o.result) << o.result.error();
    std::vector<std::string> got;
    for (const std::string& p : o.paths()) got.push_back(p.substr(c.root.size() + 1));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.hits);
  }
}

TEST(SearchWalk, AHiddenRootIsSearched) {
  TempDir t;
  t.write(".root/a.txt", "word");
  Outcome o = search(t.str() + "/.root", {.content_pattern = "word", .skip_hidden = true});
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.names(), std::vector<std::string>{"a.txt"});
}

// A tree big enough that the content search reads many files at once.
struct WideTree {
  TempDir tmp;
  std::string root = tmp.str();
  explicit WideTree(int folders, int files_per_folder) {
    for (int d = 0; d < folders; ++d) {
      for (int f = 0; f < files_per_folder; ++f) {
        const std::string name = fmt::format("d{}/f{}.txt", d, f);
        // Every third file holds the word, some of them on a later line.
        tmp.write(name, f % 3 == 0 ? fmt::format("{}word {}", f % 2 ? "\n\n" : "", name) : "nothing here");
      }
    }
  }
};

TEST(SearchWalk, HitsAndProgressFollowTheWalkOrder) {
  WideTree tree(10, 30);
  const std::vector<std::string> files = walk_files(tree.root);
  ASSERT_EQ(files.size(), 300u);
  for (const SearchOptions& options : {names("f"), contents("WORD")}) {
    SCOPED_TRACE(options.name_pattern + options.content_pattern);
    Outcome o = search(tree.root, options);
    ASSERT_TRUE(o.result);
    std::vector<std::string> expected;
    for (const std::string& f : files) {
      if (options.content_pattern.empty() || fs::file_size(f) != 12) expected.push_back(f);
    }
    EXPECT_EQ(o.paths(), expected);
    EXPECT_FALSE(o.result->truncated);
    // Each hit with its own file's metadata, however the folders were read.
    for (const SearchHit& h : o.result->hits) EXPECT_EQ(h.size, fs::file_size(h.path)) << h.path;
    // Files are counted whether they hit or not; folders are not.
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].done, 256u);
    EXPECT_EQ(o.reports[0].current, fs::path(files[255]).filename().string());
  }
}

// Deeper than one open folder per level allows under a low limit on open
// files, the deepest file is still found.
TEST(SearchWalk, TheBottomOfAChainDeeperThanTheOpenFileLimitIsFound) {
  TempDir t;
  const std::string root = testing::folder_chain(t, "root", 1100, 1, "bottom.txt", "deep word");
  const testing::ScopedOpenFileLimit limit(256);
  for (const SearchOptions& options : {contents("word"), names("bottom")}) {
    const Outcome got = search(root, options);
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.names(), std::vector<std::string>{"bottom.txt"});
  }
}

TEST(SearchLimit, StopsAtTheLimitTheLastFileNotCounted) {
  struct Case {
    int files;
    bool truncated;
  } cases[] = {{4999, false}, {5000, true}, {5003, true}};
  for (const Case& c : cases) {
    TempDir t;
    for (int i = 0; i < c.files; ++i) t.write(fmt::format("d{}/f{}", i % 7, i), "word");
    const std::vector<std::string> files = walk_files(t.str());
    for (const SearchOptions& options : {names("f"), contents("word")}) {
      SCOPED_TRACE(std::to_string(c.files) + " " + options.content_pattern);
      Outcome o = search(t.str(), options);
      ASSERT_TRUE(o.result);
      EXPECT_EQ(o.result->truncated, c.truncated);
      const size_t hits = std::min<size_t>(c.files, kSearchMaxHits);
      EXPECT_EQ(o.paths(), std::vector<std::string>(files.begin(), files.begin() + static_cast<ptrdiff_t>(hits)));
      // 4999 files counted at the most: progress up to 4864.
      ASSERT_EQ(o.reports.size(), 19u);
      EXPECT_EQ(o.reports.back().done, 4864u);
    }
  }
}

TEST(SearchCancel, ACancelDropsTheHits) {
  // More files than the content search reads ahead of its progress.
  WideTree tree(10, 200);
  for (const SearchOptions& options : {names("f"), contents("word")}) {
    CancelFlag cancel;
    Outcome o = search(tree.root, options, detect_legacy_encoding, cancel, [&](const Progress&) { cancel.set(); });
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "已取消");
  }
  CancelFlag set;
  set.set();
  EXPECT_EQ(search(tree.root, names("f"), detect_legacy_encoding, set).result.error(), "已取消");
}

}  // namespace
}  // namespace ordalis
