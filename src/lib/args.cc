#include "lib/args.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "base/json_reader.h"

namespace ordalis {

namespace {

std::string_view expected_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kOptText: return "a string";
    case ArgKind::kBool: return "a boolean";
    case ArgKind::kF64: return "f64";
    case ArgKind::kU32:
    case ArgKind::kOptU32: return "u32";
    case ArgKind::kU64:
    case ArgKind::kOptU64: return "u64";
    case ArgKind::kUsize: return "usize";
    case ArgKind::kTextList:
    case ArgKind::kJsonList: return "a sequence";
    case ArgKind::kAnyJson: return "any value";
  }
  return "";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

Result<uint64_t> read_unsigned(const json& v, ArgKind kind, uint64_t max) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  } else {
    return fail(invalid_type(v, expected_name(kind)));
  }
  return fail(fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected_name(kind)));
}

// Deeper than anything the page sends by far; deep enough values would
// overflow the stack of every recursive step that follows (copying,
// writing, reading records), so they are refused before any of them.
constexpr size_t kMaxNesting = 256;

// Whether `v` nests arrays and objects deeper than kMaxNesting, found
// without recursion.
bool too_deep(const json& v) {
  std::vector<std::pair<const json*, size_t>> stack{{&v, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxNesting) return true;
    for (const json& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

}  // namespace

Result<Args::Value> read_arg_value(json&& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kOptText:
      if (v.is_string()) return Args::Value(std::move(v.get_ref<std::string&>()));
      if (kind == ArgKind::kOptText && v.is_null()) return Args::Value(std::monostate{});
      return fail(invalid_type(v, expected_name(kind)));
    case ArgKind::kBool:
      if (v.is_boolean()) return Args::Value(v.get<bool>());
      return fail(invalid_type(v, expected_name(kind)));
    case ArgKind::kF64:
      if (v.is_number()) return Args::Value(v.get<double>());
      return fail(invalid_type(v, expected_name(kind)));
    case ArgKind::kU32:
    case ArgKind::kU64:
    case ArgKind::kUsize:
    case ArgKind::kOptU32:
    case ArgKind::kOptU64: {
      if ((kind == ArgKind::kOptU64 || kind == ArgKind::kOptU32) && v.is_null()) return Args::Value(std::monostate{});
      const uint64_t max = kind == ArgKind::kU32 || kind == ArgKind::kOptU32 ? std::numeric_limits<uint32_t>::max()
                                                                             : std::numeric_limits<uint64_t>::max();
      auto n = read_unsigned(v, kind, max);
      if (!n) return fail(std::move(n.error()));
      return Args::Value(*n);
    }
    case ArgKind::kTextList: {
      if (!v.is_array()) return fail(invalid_type(v, expected_name(kind)));
      std::vector<std::string> texts;
      texts.reserve(v.size());
      for (json& element : v) {
        if (!element.is_string()) return fail(invalid_type(element, "a string"));
        texts.push_back(std::move(element.get_ref<std::string&>()));
      }
      return Args::Value(std::move(texts));
    }
    case ArgKind::kJsonList:
    case ArgKind::kAnyJson:
      if (kind == ArgKind::kJsonList && !v.is_array()) return fail(invalid_type(v, expected_name(kind)));
      if (too_deep(v)) return fail(fmt::format("nesting deeper than {} levels", kMaxNesting));
      return Args::Value(std::move(v));
  }
  return fail("unknown argument kind");
}

Result<Args::Value> read_arg_value(const json& v, ArgKind kind) {
  // A list or tree where a plain value belongs is refused by its kind
  // alone: an empty one of the same kind says the same, without a copy.
  const bool takes_structure = kind == ArgKind::kTextList || kind == ArgKind::kJsonList || kind == ArgKind::kAnyJson;
  if (v.is_structured() && !takes_structure) return read_arg_value(v.is_array() ? json::array() : json::object(), kind);
  return read_arg_value(json(v), kind);
}

namespace {

bool is_optional(ArgKind kind) {
  return kind == ArgKind::kOptText || kind == ArgKind::kOptU64 || kind == ArgKind::kOptU32;
}

}  // namespace

namespace {

// A value of the page's text read as `kind`: text lists string by string
// and texts as they are; any other value (and any refusal) through its
// tree, so both forms say the same.
Result<Args::Value> read_arg_text(const JsonValueText& value, ArgKind kind) {
  if (kind == ArgKind::kTextList && value.is_array()) {
    std::vector<std::string> texts;
    JsonValueText::Elements elements = value.elements();
    JsonValueText element;
    while (elements.next(element)) {
      if (!element.is_string()) return fail(invalid_type(element.tree(), "a string"));
      texts.push_back(element.string());
    }
    return Args::Value(std::move(texts));
  }
  if ((kind == ArgKind::kText || kind == ArgKind::kOptText) && value.is_string()) return Args::Value(value.string());
  return read_arg_value(value.tree(), kind);
}

// The rules in order; `read(rule)` answers std::nullopt for an absent key,
// else the value read.
template <class Read>
Result<Args> decode_each(std::string_view command, std::span<const ArgRule> rules, Read read) {
  Args out;
  for (const ArgRule& arg : rules) {
    std::optional<Result<Args::Value>> found = read(arg);
    std::string reason;
    if (!found) {
      if (is_optional(arg.kind)) {
        out.add(arg.key, std::monostate{});
        continue;
      }
      reason = fmt::format("command {} missing required key {}", command, arg.key);
    } else if (*found) {
      out.add(arg.key, std::move(**found));
      continue;
    } else {
      reason = std::move(found->error());
    }
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command, reason));
  }
  return out;
}

Result<Args> decode_tree(std::string_view command, std::span<const ArgRule> rules, json& args) {
  return decode_each(command, rules, [&](const ArgRule& arg) -> std::optional<Result<Args::Value>> {
    // A value that is not an object has no keys.
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(arg.key);
    if (it == args.end()) return std::nullopt;
    return read_arg_value(std::move(*it), arg.kind);
  });
}

Result<Args> decode_text(std::string_view command, std::span<const ArgRule> rules, const std::string& text) {
  const std::optional<JsonArgsText> checked = JsonArgsText::check(text);
  return decode_each(command, rules, [&](const ArgRule& arg) -> std::optional<Result<Args::Value>> {
    if (!checked) return std::nullopt;
    const std::optional<JsonValueText> value = checked->member(arg.key);
    if (!value) return std::nullopt;
    return read_arg_text(*value, arg.kind);
  });
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgRule> rules, CallArgs& args) {
  if (auto* text = std::get_if<ArgsText>(&args)) return decode_text(command, rules, text->text);
  return decode_tree(command, rules, std::get<json>(args));
}

const Args::Value& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("no argument {}", key));
}

Args::Value& Args::get(std::string_view key) { return const_cast<Value&>(std::as_const(*this).get(key)); }

const std::string& Args::text(std::string_view key) const { return std::get<std::string>(get(key)); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Value& v = get(key);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

bool Args::flag(std::string_view key) const { return std::get<bool>(get(key)); }
double Args::f64(std::string_view key) const { return std::get<double>(get(key)); }
uint32_t Args::u32(std::string_view key) const { return static_cast<uint32_t>(std::get<uint64_t>(get(key))); }
uint64_t Args::u64(std::string_view key) const { return std::get<uint64_t>(get(key)); }

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
  const Value& v = get(key);
  if (const auto* n = std::get_if<uint64_t>(&v)) return *n;
  return std::nullopt;
}

std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  if (auto n = opt_u64(key)) return static_cast<uint32_t>(*n);
  return std::nullopt;
}

std::vector<std::string> Args::take_texts(std::string_view key) {
  return std::move(std::get<std::vector<std::string>>(get(key)));
}

json Args::take_json(std::string_view key) { return std::move(std::get<json>(get(key))); }

}  // namespace ordalis
