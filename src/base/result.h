#pragma once
// Result<T>: a value, or the user-facing text of what went wrong.

#include <expected>
#include <string>

namespace ordalis {

template <class T>
using Result = std::expected<T, std::string>;

// `return fail(text);` from any function returning Result<T>.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ordalis
