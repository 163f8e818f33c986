// Patterns users type, as RE2 is made to read them: Unicode classes, the
// "(?<name>" group, and what stays refused.

#include "ops/kit/regex.h"

#include <gtest/gtest.h>

namespace ordalis {
namespace {

struct MatchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(Regex, ClassesAreUnicodeOutsideAndInsideBrackets) {
  const MatchCase cases[] = {
      {R"(^\d$)", "\u0663", true},     // ARABIC-INDIC DIGIT THREE
      {R"(^\d$)", "x", false},
      {R"(^\D$)", "\u0663", false},
      {R"(^\w+$)", "中文é_\u0301", true},  // a combining mark is a word character
      {R"(^\w$)", "\u24B6", true},     // CIRCLED LATIN CAPITAL LETTER A is alphabetic
      {R"(^\w$)", "-", false},
      {R"(^\W$)", "中", false},
      {R"(^\W$)", "-", true},
      {R"(^\s$)", "\u3000", true},     // IDEOGRAPHIC SPACE
      {R"(^\s$)", "\u00a0", true},
      {R"(^\s$)", "\u0085", true},
      {R"(^\s$)", "\u200b", false},    // ZERO WIDTH SPACE is not White_Space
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
