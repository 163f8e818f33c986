#pragma once
// Finding where a JSON value ends without reading it: the one scanner of
// the reader's walks over checked text (base/json_reader.h) and of the cut
// of text this program wrote (base/json_cut.h). It checks nothing but the
// brackets and quotes it counts: on text that is not JSON its ends are
// some place inside the text, or nullptr.

#include <cstddef>
#include <cstring>

namespace ordalis {

// JSON's white space, the only one between its tokens.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* skip_json_space(const char* p, const char* end) {
  while (p != end && is_json_space(*p)) ++p;
  return p;
}

// From the opening quote at `p`: just after the closing one; nullptr when
// the text ends first.
inline const char* skip_json_string(const char* p, const char* end) {
  ++p;
  for (;;) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (quote == nullptr) return nullptr;
    // Escaped when an odd run of backslashes stands before it (the run
    // cannot reach back past `p`: a quote or the opening one is there).
    const char* back = quote;
    while (back != p && back[-1] == '\\') --back;
    p = quote + 1;
    if ((quote - back) % 2 == 0) return p;
  }
}

// From the first byte of a value at `p`: just after the value. A number
// or a literal runs up to the next delimiter, so where none starts at `p`
// the answer is `p` itself; nullptr when a string or a container is not
// closed before the text ends, or nothing is left.
inline const char* skip_json_value(const char* p, const char* end) {
  if (p == end) return nullptr;
  if (*p == '"') return skip_json_string(p, end);
  if (*p == '[' || *p == '{') {
    size_t depth = 0;
    while (p != end) {
      const char c = *p;
      if (c == '"') {
        p = skip_json_string(p, end);
        if (p == nullptr) return nullptr;
        continue;
      }
      ++p;
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return p;
      }
    }
    return nullptr;
  }
  while (p != end && *p != ',' && *p != ']' && *p != '}' && *p != ':' && !is_json_space(*p)) ++p;
  return p;
}

}  // namespace ordalis
