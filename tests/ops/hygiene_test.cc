#include "ops/hygiene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "platform/walk/walk.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

const std::string kEdge = "首尾有空格";
const std::string kDouble = "含连续空格";
const std::string kIllegal = "含 Windows 非法字符 \\ / : * ? \" < > |";
const std::string kDot = "以点结尾（Windows 会丢尾点）";
const std::string kBeforeExt = "文件名末尾（扩展名前）有空格，Windows 下会被吞掉";
std::string device(const std::string& upper) { return "「" + upper + "」是 Windows 保留设备名"; }
std::string full_width(int n) { return "含全角字符（" + std::to_string(n) + " 个），跨平台搜索/脚本可能踩坑"; }
std::string long_path(size_t n) { return "完整路径 " + std::to_string(n) + " 字符，超出 Windows 260 字符安全线"; }

TEST(HygieneNames, ChecksRunInTheirOrderOnTheNameOrItsRepair) {
  struct Case {
    std::string name;
    std::vector<std::string> issues;  // empty: no finding
    std::string suggested;
    bool fixable;
  };
  const Case cases[] = {
      {"a  b.txt", {kDouble}, "a b.txt", true},
      {"a    b.txt", {kDouble}, "a b.txt", true},
      {"a\t\tb.txt", {}, "", false},  // only spaces make a double space
      {" a.txt ", {kEdge}, "a.txt", true},
      {"a.txt\u3000", {kEdge}, "a.txt", true},
      {"a:b?.txt", {kIllegal}, "a-b-.txt", true},
      {"a\\b*c\"d<e>f|g", {kIllegal}, "a-b-c-d-e-f-g", true},
      {"con.txt", {device("CON")}, "con.txt", false},
      {"Con", {device("CON")}, "Con", false},
      {"nul.tar.gz", {device("NUL")}, "nul.tar.gz", false},
      {"lpt3.log", {device("LPT3")}, "lpt3.log", false},
      {"cOm4", {device("COM4")}, "cOm4", false},
      {"com5.txt", {}, "", false},
      {"lpt4", {}, "", false},
      {"console.txt", {}, "", false},
      // The device check looks at the name as repaired: trimmed, and with
      // its trailing dots gone.
      {" con.txt", {kEdge, device("CON")}, " con.txt", false},
      {"con.", {kDot, device("CON")}, "con.", false},
      // ... but before the stem loses its white space.
      {"con .txt", {kBeforeExt}, "con.txt", true},
      {"a .", {kDot, kBeforeExt}, "a", true},
      {"a. ", {kEdge}, "a.", true},
      {"a..", {kDot}, "a", true},
      {"   ", {kEdge, kDouble}, "", true},
      {"a \u00a0\t.txt", {kBeforeExt}, "a.txt", true},
      {"a .tar.gz", {}, "", false},  // the stem is "a .tar"
      {"a  .txt", {kDouble, kBeforeExt}, "a.txt", true},
      {".env", {}, "", false},
      {".bashrc", {}, "", false},
      {". x", {}, "", false},            // its only dot leads it: no extension
      {"数据 2020.txt", {}, "", false},  // wide, not full-width
      {"ｆｕｌｌ.txt", {full_width(4)}, "ｆｕｌｌ.txt", false},
      {"a\u3000b！.txt", {full_width(2)}, "a\u3000b！.txt", false},
      {"a  ｂ.txt", {kDouble, full_width(1)}, "a  ｂ.txt", false},
      // Plain ASCII names are told clean at a glance: the rows next to
      // each check's edge.
      {"a b.txt", {}, "", false},
      {"a b .txt", {kBeforeExt}, "a b.txt", true},
      {"a\t.txt", {kBeforeExt}, "a.txt", true},
      {"\va.txt", {kEdge}, "a.txt", true},
      {"a.txt\r", {kEdge}, "a.txt", true},
      {"a\x1f.txt", {}, "", false},  // a control character, not white space
      {"a. txt", {}, "", false},
      {"a.b.", {kDot}, "a.b", true},
      {"a|b", {kIllegal}, "a-b", true},
      {"aux", {device("AUX")}, "aux", false},
      {"Prn.x.y", {device("PRN")}, "Prn.x.y", false},
      {"com10.txt", {}, "", false},
      {"lpt", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.name + "'");
    const std::optional<NameFindings> f = check_file_name(c.name);
    if (c.issues.empty()) {
      EXPECT_FALSE(f.has_value());
      continue;
    }
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->issues, c.issues);
    EXPECT_EQ(f->suggested, c.suggested);
    EXPECT_EQ(f->fixable, c.fixable);
  }
  EXPECT_EQ(kIllegal.size(), 42u);
}

TEST(HygieneNames, IllegalAndFullWidthCharacters) {
  EXPECT_EQ(replace_illegal_chars("\\/:*?\"<>|a数"), "---------a数");
  // Fullwidth forms and the ideographic space; not wide, half-width or
  // ambiguous ones.
  EXPECT_EQ(full_width_chars("ａ中Ａ\u3000！ｱ½￥"), U"ａＡ\u3000！￥");
  EXPECT_EQ(full_width_chars("plain"), U"");
}

// A file of `total` characters of full path: nested folders of Chinese
// characters (three bytes each) below the root, then a file named to fit.
// `lead`, when given, is the first folder below the root, of `lead_chars`
// characters as the page shows it.
std::string file_of_path_chars(const TempDir& t, size_t total, const std::string& file_name,
                               const std::string& lead = "", size_t lead_chars = 0) {
  std::string path = t.str();
  size_t taken = path.size() + 1 + file_name.size();
  if (!lead.empty()) {
    path += "/" + lead;
    taken += 1 + lead_chars;
  }
  if (taken > total) throw std::runtime_error("path length does not fit");
  // Folders of at most 60 three-byte characters, each after a "/"; the
  // last one shortened so that no single character is left over, whatever
  // the length of the temporary folder's own path.
  size_t left = total - taken;
  if (left == 1) throw std::runtime_error("path length does not fit");
  while (left >= 2) {
    size_t n = std::min<size_t>(60, left - 1);
    if (left - (n + 1) == 1) --n;
    std::string folder;
    for (size_t i = 0; i < n; ++i) folder += "数";
    path += "/" + folder;
    left -= n + 1;
  }
  fs::create_directories(path);
  path += "/" + file_name;
  t.write(fs::path(path).lexically_relative(t.path()).string(), "x");
  return path;
}

Result<std::vector<HygieneIssue>> scan(const std::string& root, bool skip_hidden = false) {
  return scan_hygiene(root, root, skip_hidden, CancelFlag(), ProgressCallback());
}

TEST(HygieneScan, PathsOf241CharactersAreReportedNotTheirBytes) {
  // A folder of bad bytes counts one character for each U+FFFD the page
  // shows: a lone byte, a lone continuation byte, and a sequence cut short
  // by the end of the name.
  for (const std::string lead : {"", "bad\xff\x95\xe6\x95"}) {
    SCOPED_TRACE(lead.empty() ? "plain folders" : "a folder of bad bytes");
    for (size_t total : {240u, 241u, 300u}) {
      SCOPED_TRACE(total);
      TempDir t;
      const std::string path = file_of_path_chars(t, total, "ok.txt", lead, 6);
      ASSERT_GT(path.size(), 2 * total);  // far more bytes than characters
      auto found = scan(t.str());
      ASSERT_TRUE(found) << found.error();
      if (total < 241) {
        EXPECT_TRUE(found->empty());
        continue;
      }
      ASSERT_EQ(found->size(), 1u);
      const HygieneIssue& i = (*found)[0];
      EXPECT_EQ(i.path, lossy_utf8(path));
      EXPECT_EQ(i.name, "ok.txt");
      EXPECT_EQ(i.issues, std::vector<std::string>{long_path(total)});
      EXPECT_EQ(i.suggested, lossy_utf8(path));
      EXPECT_FALSE(i.fixable);
    }
  }
}

TEST(HygieneScan, NameAndPathFindingsSortFixableFirstThenByPath) {
  TempDir t;
  const std::string both = file_of_path_chars(t, 250, "a  b.txt");
  const std::string both_unfixable = fs::path(both).parent_path().string() + "/con.txt";
  t.write(fs::path(both_unfixable).lexically_relative(t.path()).string(), "x");
  const std::string device_only = t.write("con.txt", "x");
  const std::string fixable_only = t.write("z  z.txt", "x");
  auto found = scan(t.str());
  ASSERT_TRUE(found) << found.error();
  std::vector<std::pair<std::string, std::string>> got;
  for (const HygieneIssue& i : *found) got.emplace_back(i.path, i.issues[0]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {fixable_only, kDouble},
      {both, kDouble},
      {device_only, device("CON")},
      {both, long_path(250)},
      // One file's name finding stays ahead of its path finding.
      {both_unfixable, device("CON")},
      {both_unfixable, long_path(249)},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ((*found)[1].suggested, "a b.txt");
  EXPECT_EQ((*found)[1].name, "a  b.txt");
  EXPECT_TRUE((*found)[1].fixable);
  EXPECT_FALSE((*found)[3].fixable);
}

TEST(HygieneScan, OnlyRegularFilesAreExamined) {
  TempDir t;
  t.mkdir("con/a ");
  t.write("con/fine.txt", "x");
  t.write("a  b/c.txt", "x");
  t.write("target", "x");
  ASSERT_EQ(symlink("target", (t.str() + "/con.txt").c_str()), 0);
  ASSERT_EQ(symlink("con", (t.str() + "/a  link").c_str()), 0);
  ASSERT_EQ(mkfifo((t.str() + "/nul").c_str(), 0644), 0);
  auto found = scan(t.str());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST(HygieneScan, HiddenEntriesBelowTheRootAreLeftOutOnRequest) {
  TempDir t;
  const std::string root = t.mkdir(".root");
  t.write(".root/a  b", "x");
  t.write(".root/.git/c  d", "x");
  t.write(".root/sub/.e  f", "x");
  for (bool skip : {false, true}) {
    auto found = scan(root, skip);
    ASSERT_TRUE(found);
    std::vector<std::string> names;
    for (const HygieneIssue& i : *found) names.push_back(i.name);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        skip ? std::vector<std::string>{"a  b"} : std::vector<std::string>{".e  f", "a  b", "c  d"};
    EXPECT_EQ(names, expected);
  }
}

TEST(HygieneScan, PathsStartWithTheRootAsSentAndNamesAreShownAsThePageSeesThem) {
  TempDir t;
  t.write("sub/bad\xff  x", "x");
  for (const std::string& sent : {t.str(), t.str() + "/"}) {
    auto found = scan_hygiene(t.str(), sent, false, CancelFlag(), ProgressCallback());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].path, t.str() + "/sub/bad\uFFFD  x");
    EXPECT_EQ((*found)[0].name, "bad\uFFFD  x");
    EXPECT_EQ((*found)[0].suggested, "bad\uFFFD x");
  }
  // A root that is no folder has nothing below it, nor is it a finding.
  const std::string bad_file = t.write("bad  name", "x");
  for (const std::string& root : {t.str() + "/missing", bad_file}) {
    auto none = scan_hygiene(root, "as sent", false, CancelFlag(), ProgressCallback());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty()) << root;
  }
}

TEST(HygieneScan, ProgressNamesTheFilesInWalkOrder) {
  TempDir t;
  // Folders listed ahead of the checks on other threads, links and a
  // FIFO among the files: only regular files count.
  for (int d = 0; d < 12; ++d) {
    const std::string folder = "d" + std::to_string(d);
    for (int f = 0; f < 50; ++f)
      t.write(folder + "/s" + std::to_string(f % 3) + "/" + folder + "-" + std::to_string(f), "x");
  }
  ASSERT_EQ(symlink("d0", (t.str() + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((t.str() + "/d3/fifo").c_str(), 0644), 0);
  std::vector<std::string> files;
  platform::walk_tree(t.str(), {}, [&](const platform::WalkEntry& e) {
    if (e.depth > 0 && e.kind == platform::EntryKind::kOther && e.is_regular) files.emplace_back(e.name);
    return platform::WalkControl::kContinue;
  });
  ASSERT_EQ(files.size(), 600u);
  std::vector<Progress> reports;
  const ProgressCallback progress = [&](const Progress& p) { reports.push_back(p); };
  auto found = scan_hygiene(t.str(), t.str(), false, CancelFlag(), progress);
  ASSERT_TRUE(found);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].done, kHygieneProgressStep);
  EXPECT_EQ(reports[0].current, files[kHygieneProgressStep - 1]);
}

TEST(HygienePlan, RenamesStayInTheFileFolder) {
  const auto item = [](std::string path, std::string suggested) {
    return build_hygiene_plan({std::move(path), "n", {kDouble}, std::move(suggested), true});
  };
  struct Case {
    PlanItem got;
    std::string to;
    bool ok;
  } cases[] = {
      {item("/d/a  b", "a b"), "/d/a b", true},
      {item("/a  b", "a b"), "/a b", true},
      {item("a  b", "a b"), "a b", true},
      {item("/d/   ", ""), "/d/", true},  // the folder itself: the rename step finds it taken
      {item("/d/x", "../x"), "/d/../x", false},
      {item("/d/x", "a/b"), "/d/a/b", false},
      {item("/d/x", ".."), "/d/..", false},
      {item("/d/x", "."), "/d/.", false},
      {item("/d/x", std::string("a\0b", 3)), std::string("/d/a\0b", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.got.from + " -> " + c.got.new_name);
    EXPECT_EQ(c.got.to, c.to);
    EXPECT_EQ(c.got.ok, c.ok);
    EXPECT_EQ(c.got.reason.empty(), c.ok);
  }
}

}  // namespace
}  // namespace ordalis
