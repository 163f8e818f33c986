#pragma once
// Result<T>: a value, or what went wrong: the user-facing text, and whether
// the operation stopped because it was asked to (a cancel).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ordalis {

// The text of a cancel, as every tool shows it.
inline constexpr std::string_view kCancelledText = "已取消";

// The error of a Result. It is its text, so it reads and compares as one;
// a cancel is its own kind, set only by fail_cancelled(), because a real
// failure's text may hold the cancel text too (a path, a file's name).
class Error : public std::string {
 public:
  using std::string::string;
  Error(std::string text) : std::string(std::move(text)) {}  // NOLINT: any text is a failure
  bool is_cancel() const { return cancel_; }

 private:
  friend std::unexpected<Error> fail_cancelled();
  bool cancel_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail(text);` from any function returning Result<T>. Handing on
// another Result's error keeps its kind.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// `return fail_cancelled();` when an operation finds its cancel flag set.
inline std::unexpected<Error> fail_cancelled() {
  Error error{std::string(kCancelledText)};
  error.cancel_ = true;
  return std::unexpected<Error>(std::move(error));
}

}  // namespace ordalis
