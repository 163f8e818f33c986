// Batch rename rules: what each rule set makes of real files' names, and
// the verdict of every item.

#include "ops/rename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;

struct Want {
  std::string new_name;
  std::string reason;  // "" for an ok item; "@" stands for the folder
};

struct RuleCase {
  std::string name;
  std::vector<std::string> paths;  // below the folder; each is made as a file
  RenameRules rules;
  std::vector<Want> want;
  std::vector<std::string> present = {};  // further files, not listed
};

std::string with_folder(std::string text, const std::string& dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
    text.replace(at, 1, dir);
  }
  return text;
}

void check_plan(const RuleCase& c) {
  TempDir tmp;
  std::vector<std::string> paths;
  for (const std::string& p : c.paths) {
    tmp.write(p, "x");
    paths.push_back(tmp.str() + "/" + p);
  }
  for (const std::string& p : c.present) tmp.write(p, "x");
  auto plan = plan_renames(paths, c.rules);
  ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error();
  ASSERT_EQ(plan->size(), c.want.size()) << c.name;
  for (size_t i = 0; i < c.want.size(); ++i) {
    const PlanItem& item = (*plan)[i];
    SCOPED_TRACE(c.name + " #" + std::to_string(i));
    EXPECT_EQ(item.from, paths[i]);
    EXPECT_EQ(item.new_name, c.want[i].new_name);
    EXPECT_EQ(item.reason, with_folder(c.want[i].reason, tmp.str()));
    EXPECT_EQ(item.ok, c.want[i].reason.empty());
    const std::string folder = paths[i].substr(0, paths[i].rfind('/') + 1);
    EXPECT_EQ(item.to, item.ok ? folder + item.new_name : item.from);
  }
}

const std::string kSame = "名字无变化";
const std::string kExists = "目标已存在";

const std::string kTooLong = "File name too long (os error 36)";

// `start`, then `text` n times.
std::string repeat(std::string_view text, size_t n, std::string out = "") {
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

TEST(PlanRenames, RuleTable) {
  const RuleCase cases[] = {
      {"regex at the start, extension keeps its case",
       {"IMG_0001.JPG"},
       {.regex = "^IMG_", .regex_replace = "photo_"},
       {{"photo_0001.JPG", ""}}},
      {"regex group in braces",
       {"IMG_0001.JPG"},
       {.regex = R"((\d+))", .regex_replace = "n${1}"},
       {{"IMG_n0001.JPG", ""}}},
      {"regex beats find",
       {"abc.txt"},
       {.find = "a", .replace = "A", .regex = "c", .regex_replace = "C"},
       {{"abC.txt", ""}}},
      {"regex classes are Unicode", {"第３章.txt"}, {.regex = R"(\d+)", .regex_replace = "#"}, {{"第#章.txt", ""}}},
      {"literal find: exact, every occurrence, left to right",
       {"aAaaa.x.txt"},
       {.find = "aa", .replace = "b"},
       {{"aAba.x.txt", ""}}},
      {"find only in the stem, replaced by nothing", {"a.b.a"}, {.find = "a"}, {{".b.a", ""}}},
      {"lower case of the stem only", {"Report.DOCX"}, {.letter_case = "lower"}, {{"report.DOCX", ""}}},
      {"full upper-case mapping",
       {"straße.txt", "istanbul.txt"},
       {.letter_case = "upper"},
       {{"STRASSE.txt", ""}, {"ISTANBUL.txt", ""}}},
      {"full lower-case mapping, final sigma, root locale",
       {"ΟΔΟΣ.txt", "DİI.txt"},
       {.letter_case = "lower"},
       {{"οδος.txt", ""}, {"di̇i.txt", ""}}},
      {"a case other than lower or upper changes nothing",
       {"Ab.txt", "a."},
       {.letter_case = "title"},
       {{"Ab.txt", kSame}, {"a", ""}}},
      {"case-only rename on a volume that respects case", {"a.txt"}, {.letter_case = "upper"}, {{"A.txt", ""}}},
      {"names split at the last dot, unless it leads",
       {".bashrc", "a.tar.gz", "a.", "README"},
       {.prefix = "x", .suffix = "_1"},
       {{"x.bashrc_1", ""}, {"xa.tar_1.gz", ""}, {"xa_1", ""}, {"xREADME_1", ""}}},
      {"extension swap ignores ASCII case", {"photo.jpeg"}, {.ext_find = "JPEG", .ext_to = "jpg"}, {{"photo.jpg", ""}}},
      {"extension match written with its dot never matches",
       {"photo.jpeg"},
       {.ext_find = ".jpeg", .ext_to = "jpg"},
       {{"photo.jpeg", kSame}}},
      {"empty extTo drops the extension and its dot", {"photo.jpeg"}, {.ext_find = "jpeg"}, {{"photo", ""}}},
      {"an empty extension never matches",
       {"README", "a."},
       {.ext_find = "txt", .ext_to = "md"},
       {{"README", kSame}, {"a", ""}}},
      {"numbers from 1, three digits",
       {"a.txt", "b.txt", "c.txt"},
       {.seq_start = 1},
       {{"001a.txt", ""}, {"002b.txt", ""}, {"003c.txt", ""}}},
      {"number before the prefix", {"a.txt"}, {.prefix = "p_", .seq_start = 1}, {{"001p_a.txt", ""}}},
      {"number after the suffix",
       {"a.txt"},
       {.prefix = "p_", .suffix = "_s", .seq_start = 1, .seq_suffix = true},
       {{"p_a_s001.txt", ""}}},
      {"seqStart 0 is a number", {"a.txt"}, {.seq_start = 0}, {{"000a.txt", ""}}},
      {"numbers wrap at 2^32",
       {"a.txt", "b.txt"},
       {.seq_start = 4294967295u},
       {{"4294967295a.txt", ""}, {"000b.txt", ""}}},
      {"a step and a wrap",
       {"a", "b", "c"},
       {.seq_start = 4294967290u, .seq_step = 3},
       {{"4294967290a", ""}, {"4294967293b", ""}, {"000c", ""}}},
      {"a longer number is not cut", {"a"}, {.seq_start = 123, .seq_pad = 2}, {{"123a", ""}}},
      {"a wide number", {"a"}, {.seq_start = 7, .seq_pad = 8}, {{"00000007a", ""}}},
      // No file system here takes a name of more than 255 bytes: shown
      // as its start, cut to whole characters.
      {"a name of 255 bytes", {"a"}, {.prefix = std::string(254, 'p')}, {{std::string(254, 'p') + "a", ""}}},
      {"a name of 256 bytes", {"a"}, {.prefix = std::string(255, 'p')}, {{std::string(255, 'p') + "…", kTooLong}}},
      {"cut before a character it would split",
       {"a.txt"},
       {.prefix = repeat("中", 85, "x")},
       {{repeat("中", 84, "x") + "…", kTooLong}}},
      {"a number too wide for any name",
       {"a", "b"},
       {.seq_start = 1, .seq_pad = 300},
       {{std::string(255, '0') + "…", kTooLong}, {std::string(255, '0') + "…", kTooLong}}},
      {"a refused item still counts its index",
       {"a.txt", "b.txt", "c.txt"},
       {.seq_start = 1},
       {{"001a.txt", ""}, {"002b.txt", kExists}, {"003c.txt", ""}},
       {"002b.txt"}},
      {"forbidden characters",
       {"a.txt", "b.txt", "c.txt"},
       {.find = "a", .replace = "x/y"},
       {{"x/y.txt", "新名含非法字符: x/y.txt"}, {"b.txt", kSame}, {"c.txt", kSame}}},
      {"every forbidden character",
       {"q"},
       {.regex = "q", .regex_replace = "a:b*c?d\"e<f>g\\h|i"},
       {{"a:b*c?d\"e<f>g\\h|i", "新名含非法字符: a:b*c?d\"e<f>g\\h|i"}}},
      {"NUL is forbidden too",
       {"a"},
       {.prefix = std::string("\0", 1)},
       {{std::string("\0a", 2), "新名含非法字符: " + std::string("\0a", 2)}}},
      {"control characters and trailing dots are the file system's business",
       {"a"},
       {.suffix = "\t. "},
       {{"a\t. ", ""}}},
      {"an emptied name is the folder itself", {"a", "b.txt"}, {.regex = ".*"}, {{"", kExists}, {".txt", ""}}},
      {"an existing target", {"a.txt", "b.txt"}, {.prefix = "x"}, {{"xa.txt", kExists}, {"xb.txt", ""}}, {"xa.txt"}},
      {"same target in one batch: the first claims it",
       {"x1.txt", "x2.txt", "x3.md"},
       {.regex = R"(\d)"},
       {{"x.txt", ""}, {"x.txt", "批内撞名（与 @/x1.txt 的目标相同）"}, {"x.md", ""}}},
      {"same name in two folders", {"p/a.txt", "q/a.txt"}, {.prefix = "x"}, {{"xa.txt", ""}, {"xa.txt", ""}}},
      {"a path listed twice",
       {"a.txt", "a.txt"},
       {.prefix = "x"},
       {{"xa.txt", ""}, {"xa.txt", "批内撞名（与 @/a.txt 的目标相同）"}}},
      {"a refused item claims no target",
       {"a.txt", "b.txt", "c.txt"},
       {.regex = "[ac]", .regex_replace = "b"},
       {{"b.txt", kExists}, {"b.txt", kSame}, {"b.txt", kExists}}},
      {"a pattern that does not compile",
       {"a.txt", "b.txt"},
       {.regex = "(", .seq_start = 1},
       {{"a.txt", "正则无效: missing ): ("}, {"b.txt", "正则无效: missing ): ("}}},
      {"empty matches step one character",
       {"baaac", "中文"},
       {.regex = "a*|x*", .regex_replace = "-"},
       {{"-b-c-", ""}, {"-中-文-", ""}}},
      {"an empty pattern match on an empty stem", {".txt"}, {.regex = "^$", .regex_replace = "e"}, {{".txt", kSame}}},
      {"anchors hold at the stem's ends only", {"aaa"}, {.regex = "^a", .regex_replace = "b"}, {{"baa", ""}}},
  };
  for (const RuleCase& c : cases) check_plan(c);
}

TEST(PlanRenames, DollarExpansion) {
  // The stem 'ab12' against '(?<x>[a-z]+)(\d+)', one replacement each.
  const std::pair<std::string, std::string> cases[] = {
      {"$2$1", "12ab"}, {"${1}a", "aba"},     {"$1a", ""},
      {"$$1", "$1"},    {"$$$1", "$ab"},      {"$-", "$-"},
      {"$", "$"},       {"a$", "a$"},         {"${x}", "ab"},
      {"$x", "ab"},     {"$x_", ""},          {"${", "${"},
      {"${1", "${1"},   {"${}", ""},          {"$0", "ab12"},
      {"$00", "ab12"},  {"$3", ""},           {"$99999999999999999999999", ""},
      {"${ x}", ""},    {"前$2后", "前12后"}, {"$2{", "12{"},
  };
  for (const auto& [replacement, want] : cases) {
    TempDir tmp;
    const std::vector<std::string> paths = {tmp.write("ab12.txt", "x")};
    auto plan = plan_renames(paths, {.regex = R"((?<x>[a-z]+)(\d+))", .regex_replace = replacement});
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->at(0).new_name, want + ".txt") << replacement;
  }
  // A group that took no part inserts nothing.
  TempDir tmp;
  const std::vector<std::string> paths = {tmp.write("b", "x")};
  auto plan = plan_renames(paths, {.regex = "(a)|(b)", .regex_replace = "[$1|$2]"});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->at(0).new_name, "[|b]");
}

TEST(PlanRenames, RefusedRuleSets) {
  TempDir tmp;
  const std::vector<std::string> one = {tmp.write("a.txt", "x")};
  const std::vector<std::string> none;
  const std::pair<RenameRules, std::vector<std::string>> empty_sets[] = {
      {{}, one},
      {{}, none},
      {{.replace = "x"}, one},
      {{.regex_replace = "x"}, one},
      {{.seq_step = 2, .seq_pad = 4, .seq_suffix = true}, one},
      {{.ext_to = "md"}, one},
  };
  for (const auto& [rules, paths] : empty_sets) EXPECT_EQ(plan_renames(paths, rules).error(), kEmptyRules);

  // A number wider than the limit refuses the preview, but only where one is made.
  EXPECT_EQ(plan_renames(one, {.seq_start = 1, .seq_pad = 65536}).error(), kSeqTooWide);
  EXPECT_EQ(plan_renames(one, {.seq_start = 1, .seq_pad = UINT64_MAX}).error(), kSeqTooWide);
  const auto widest = plan_renames(one, {.seq_start = 1, .seq_pad = 65535});
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->at(0).new_name, std::string(255, '0') + "…");
  EXPECT_EQ(widest->at(0).reason, kTooLong);
  EXPECT_TRUE(plan_renames(none, {.seq_start = 1, .seq_pad = 100000})->empty());
  EXPECT_EQ(plan_renames(one, {.prefix = "x", .seq_pad = 100000})->at(0).new_name, "xa.txt");
  EXPECT_EQ(plan_renames(one, {.regex = "(", .seq_start = 1, .seq_pad = 100000})->at(0).reason,
            "正则无效: missing ): (");
  EXPECT_TRUE(plan_renames(none, {.prefix = "x"})->empty());
}

TEST(PlanRenames, TargetsAreLookedUpThroughLinks) {
  TempDir tmp;
  const std::vector<std::string> paths = {tmp.write("a", "x"), tmp.write("b", "x")};
  ASSERT_EQ(symlink("a", (tmp.str() + "/xa").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tmp.str() + "/xb").c_str()), 0);
  auto plan = plan_renames(paths, {.prefix = "x"});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->at(0).reason, kExists);
  // A dangling link is not found; the rename step refuses it when it looks again.
  EXPECT_TRUE(plan->at(1).ok);
}

}  // namespace
}  // namespace ordalis
