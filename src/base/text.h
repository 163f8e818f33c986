#pragma once
// Text helpers. All text in the program is UTF-8; names from the OS are bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ordalis {

// Bytes to UTF-8, each ill-formed sequence replaced by U+FFFD (the maximal
// subpart rule, as WHATWG decoders do). Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence starting at `bytes[i]`
// (1 for ASCII), or, for an ill-formed one, minus the length of its
// maximal subpart (at least 1).
ptrdiff_t utf8_sequence_at(std::string_view bytes, size_t i);

// What each U+FFFD of lossy_utf8(bytes) stands for, in order: the bytes of
// an ill-formed sequence, or the three of a U+FFFD that was there already.
std::vector<std::string_view> replaced_sequences(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode default case mappings of the whole text (ICU root locale):
// one character may become several, a final capital sigma becomes the
// final small sigma.
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace ordalis
