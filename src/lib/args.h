#pragma once
// Decoding of command arguments: one table-driven reader for every command.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ordalis {

enum class ArgKind {
  kText,      // a string
  kOptText,   // a string, null or absent
  kBool,      // true or false
  kF64,       // any number
  kU32,       // an integer 0..4294967295
  kU64,       // an integer 0..2^64-1
  kUsize,     // as kU64, named as the machine-word type in refusals
  kOptU32,    // as kU32, or null or absent
  kOptU64,    // as kU64, or null or absent
  kTextList,  // an array of strings
  kJsonList,  // an array of anything
  kAnyJson,   // any value, null included, but present
};

struct ArgRule {
  std::string_view key;
  ArgKind kind;
};

// The decoded arguments of one call, looked up by key. Asking for a key the
// command does not have, or with the wrong kind, is a programming error.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, double, uint64_t, std::vector<std::string>, json>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  double f64(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t u64(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  // Lists and JSON values are handed over, not copied.
  std::vector<std::string> take_texts(std::string_view key);
  json take_json(std::string_view key);

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& get(std::string_view key) const;
  Value& get(std::string_view key);
  std::vector<std::pair<std::string_view, Value>> values_;
};

// Reads one present value as `kind` (null is absent for the optional
// kinds), with the refusal texts of the JSON reader. The second form
// moves texts and JSON values out of `value` instead of copying them.
Result<Args::Value> read_arg_value(const json& value, ArgKind kind);
Result<Args::Value> read_arg_value(json&& value, ArgKind kind);

// A call's arguments as the JSON text the page sent, read only by the
// command's own decoding: a call of many thousand paths is read path by
// path, never built into a tree first. A text that is not JSON has no keys.
struct ArgsText {
  std::string text;
};

// A call's arguments: a JSON value (the program's own calls, tests) or the
// page's text.
using CallArgs = std::variant<json, ArgsText>;

// Decodes `rules` in order from `args`; the first argument that cannot be
// decoded gives the refusal text "invalid args `key` for command `cmd`: ...".
// Both forms of the arguments decode to the same values and refusals.
// Decoded values are moved out of a JSON value (a call of many thousand
// paths is not held twice).
Result<Args> decode_args(std::string_view command, std::span<const ArgRule> rules, CallArgs& args);

}  // namespace ordalis
