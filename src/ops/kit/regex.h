#pragma once
// The regular expressions a user types (a search's patterns, a rename's
// rule): RE2, so no pattern can take more than linear time, read the way
// users of the common engines expect. RE2's own \d, \w and \s are ASCII
// only and it knows named groups only as "(?P<name>"; the patterns are
// rewritten before compiling so that
//   \d \D  are the Unicode decimal digits (Nd) and the rest,
//   \s \S  the characters with the White_Space property and the rest,
//   \w \W  the word characters (letters, marks, decimal and letter
//          numbers, connector punctuation, the alphabetic symbols, the
//          two joiners) and the rest,
//   (?<name>...)  is a named group, as (?P<name>...) is.
// Inside a bracketed class \d, \s and \w are widened too; \D, \S and \W
// there keep RE2's ASCII meaning (RE2 has no class subtraction to write
// them with). \b stays RE2's ASCII word boundary. Everything else is
// RE2's syntax: no backreferences, no look-around (such a pattern fails
// to compile).

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/result.h"

namespace ordalis {

// The pattern as RE2 is given it, rewritten as above.
std::string re2_pattern(std::string_view pattern);

// Compiled once with RE2's defaults (UTF-8, letter case respected unless
// the pattern's own (?i) says otherwise, "." not matching a line feed),
// without logging anything. Fails with RE2's description of the fault
// ("missing ): (").
Result<std::unique_ptr<const re2::RE2>> compile_regex(std::string_view pattern);

}  // namespace ordalis
