#include "ops/kit/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace ordalis {
namespace {

bool matches(std::string_view pattern, std::string_view text) {
  auto re = compile_regex(pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << re.error();
  if (!re) return false;
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **re);
}

TEST(Regex, ClassesAreUnicodesAndTheRewriteKnowsEscapesAndBrackets) {
  const struct {
    std::string pattern;
    std::string text;
    bool match;
  } cases[] = {
      // Decimal digits of any script; a digit-like number that is no
      // decimal digit is not one.
      {R"(^\d$)", "\xD9\xA3", true},   // ARABIC-INDIC DIGIT THREE
      {R"(^\d$)", "\xC2\xB2", false},  // SUPERSCRIPT TWO (No)
      {R"(^\D$)", "\xD9\xA3", false},
      {R"(^\D$)", "x", true},
      // White_Space: the ideographic space and NEXT LINE, not ZWSP.
      {R"(^\s$)", "\xE3\x80\x80", true},
      {R"(^\s$)", "\xC2\x85", true},
      {R"(^\s$)", "\xE2\x80\x8B", false},
      {R"(^\S$)", "\xE3\x80\x80", false},
      // Letters, marks, digits and connector punctuation.
      {R"(^\w+$)", "数据_e\xCC\x81\xD9\xA3", true},
      {R"(^\w$)", "-", false},
      {R"(^\W$)", "数", false},
      {R"(^\W$)", "-", true},
      // Widened inside brackets too, next to other members.
      {R"(^[\d-]+$)", "\xD9\xA3-1", true},
      {R"(^[^\s]$)", "\xE3\x80\x80", false},
      {R"(^[[:alpha:]\d]+$)", "ab\xD9\xA3", true},
      {R"(^[]\d]+$)", "]\xD9\xA3", true},
      // What only looks like a class stays what it is.
      {R"(^\\d$)", "\\d", true},
      {R"(^\Q\d\E$)", "\\d", true},
      {R"(^\Q\d\E$)", "1", false},
      {R"(^\p{Nd}$)", "\xD9\xA3", true},
      // Named groups in both spellings.
      {R"(^(?<year>\d{4})-(?P<month>\d\d)$)", "2024-06", true},
      // Letter case counts unless the pattern says otherwise.
      {"^img_", "IMG_1", false},
      {"(?i)^img_", "IMG_1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, RefusalsAreTheEnginesOwnAndQuiet) {
  // What RE2 itself says of the pattern as typed, whatever its release's
  // wording ("(?<" in one, "(?<=" and "(?<!" in a later one).
  const auto engines = [](const std::string& pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 re(pattern, options);
    EXPECT_FALSE(re.ok()) << pattern;
    return re.error();
  };
  const std::string cases[] = {
      "(",
      "(?=a)",
      "(?<=a)",
      "(?<!a)",
      R"((a)\1)",
      // The pattern quoted as typed, not as widened.
      R"((\d)",
      R"([\s)",
  };
  for (const std::string& pattern : cases) {
    testing::internal::CaptureStderr();
    auto re = compile_regex(pattern);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(re) << pattern;
    EXPECT_EQ(re.error(), engines(pattern));
    EXPECT_EQ(logged, "") << pattern;
  }
}

TEST(Regex, NestedRepetitionOnALongLineTakesLinearTime) {
  // A backtracking engine would not come back from this.
  const std::string line(1 << 20, 'x');
  EXPECT_FALSE(matches("(x+x+)+y", line));
  EXPECT_TRUE(matches("(x+x+)+$", line));
}

struct MatchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(Regex, ClassesAreUnicodeOutsideAndInsideBrackets) {
  const MatchCase cases[] = {
      {R"(^\d$)", "\u0663", true},  // ARABIC-INDIC DIGIT THREE
      {R"(^\d$)", "x", false},
      {R"(^\D$)", "\u0663", false},
      {R"(^\w+$)", "中文é_\u0301", true},  // a combining mark is a word character
      {R"(^\w$)", "\u24B6", true},         // CIRCLED LATIN CAPITAL LETTER A is alphabetic
      {R"(^\w$)", "-", false},
      {R"(^\W$)", "中", false},
      {R"(^\W$)", "-", true},
      {R"(^\s$)", "\u3000", true},  // IDEOGRAPHIC SPACE
      {R"(^\s$)", "\u00a0", true},
      {R"(^\s$)", "\u0085", true},
      {R"(^\s$)", "\u200b", false},  // ZERO WIDTH SPACE is not White_Space
      {R"(^\S$)", "\u3000", false},
      {R"(^[\d]$)", "\u0663", true},
      {R"(^[\w-]+$)", "中-文", true},
      {R"(^[^\s]$)", "\u3000", false},
      {R"(^[\s]$)", "\t", true},
      // escapes that are not classes stay what they were
      {R"(^\\d$)", "\\d", true},
      {R"(^\\d$)", "5", false},
      {R"(^\Q\d[\E$)", "\\d[", true},
      {R"(^[\]\d]+$)", "]7", true},
      {R"(^[]a]+$)", "]a", true},
      {R"(^[[:alpha:]\d]+$)", "a\u0663", true},
      {R"(^\x{41}\p{Han}$)", "A中", true},
      // engine defaults: case respected unless (?i), "." stops at a line feed
      {R"(^é$)", "É", false},
      {R"((?i)^é$)", "É", true},
      {R"(^a.b$)", "a\nb", false},
  };
  for (const MatchCase& c : cases) {
    auto re = compile_regex(c.pattern);
    ASSERT_TRUE(re.has_value()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, **re), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, NamedGroupsInBothForms) {
  for (const std::string pattern : {R"((?<year>\d{4})-(\d+))", R"((?P<year>\d{4})-(\d+))"}) {
    auto re = compile_regex(pattern);
    ASSERT_TRUE(re.has_value()) << re.error();
    EXPECT_EQ((*re)->NamedCapturingGroups().at("year"), 1);
    EXPECT_EQ((*re)->NumberOfCapturingGroups(), 2);
  }
}

TEST(Regex, RefusedPatternsGiveTheEnginesText) {
  EXPECT_EQ(compile_regex("(").error(), "missing ): (");
  for (const std::string pattern : {R"((?<=a)b)", R"((?<!a)b)", R"((a)\1)", R"(a\)", "[a"}) {
    auto re = compile_regex(pattern);
    ASSERT_FALSE(re.has_value()) << pattern;
    EXPECT_FALSE(re.error().empty());
  }
}

}  // namespace
}  // namespace ordalis
