#pragma once
// Reading JSON text without building a tree. A call's arguments can hold
// hundreds of thousands of paths: a tree of them costs a node and a copy
// per path before the command has looked at one, and the same text can be
// read string by string instead.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace ordalis {

// One value inside a JSON text that was checked in full.
class JsonValueText {
 public:
  JsonValueText() = default;
  explicit JsonValueText(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  bool is_string() const { return !text_.empty() && text_.front() == '"'; }
  bool is_array() const { return !text_.empty() && text_.front() == '['; }

  // The decoded content of a string value (is_string()).
  std::string string() const;
  // The value as a tree, exactly as nlohmann::json::parse reads it.
  json tree() const;

  // The elements of an array value (is_array()), one at a time.
  class Elements {
   public:
    explicit Elements(std::string_view array_text);
    // The next element; false after the last.
    bool next(JsonValueText& element);

   private:
    const char* at_;
    const char* end_;
  };
  Elements elements() const { return Elements(text_); }

 private:
  std::string_view text_;
};

// A JSON text checked once in full, as nlohmann::json::parse accepts it:
// the same grammar and white space, the same checks of UTF-8 and of
// "\u" escapes, a number out of a double's range refused, one leading
// byte-order mark allowed. What it holds are the members of the top-level
// object, found in that one pass.
class JsonArgsText {
 public:
  // std::nullopt when `text` is not JSON. `text` must outlive the result.
  static std::optional<JsonArgsText> check(std::string_view text);

  // The value of the top-level member `key`: the last of that name, as a
  // tree keeps it. std::nullopt when there is none, and when the text is
  // not an object.
  std::optional<JsonValueText> member(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, JsonValueText>> members_;
};

// The value of the top-level member `key` of a JSON object's text that is
// known to be valid (one this program wrote), found by skipping the values
// before it; std::nullopt when there is none. For one key of a payload of
// many megabytes.
std::optional<JsonValueText> find_top_level_member(std::string_view valid_object_text, std::string_view key);

}  // namespace ordalis
