#include "base/json_writer.h"

#include <cassert>

#include "base/json.h"
#include "base/text.h"

namespace ordalis {

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  assert(!level.is_object && "a value inside an object needs its key first");
  if (!level.first) out_ += ',';
  level.first = false;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  levels_.push_back({true, true});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  assert(!levels_.empty() && levels_.back().is_object && !after_key_);
  levels_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  levels_.push_back({true, false});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  assert(!levels_.empty() && !levels_.back().is_object);
  levels_.pop_back();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().is_object && !after_key_);
  Level& level = levels_.back();
#ifndef NDEBUG
  // The page reads keys in the order the native side promises: byte-wise.
  assert((level.first || level.last_key < name) && "object keys must come in ascending byte order");
  level.last_key.assign(name);
#endif
  if (!level.first) out_ += ',';
  level.first = false;
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view utf8) {
  separate();
  append_json_string(out_, utf8);
  return *this;
}

JsonWriter& JsonWriter::text(std::string_view bytes) {
  separate();
  if (is_valid_utf8(bytes)) {
    append_json_string(out_, bytes);
  } else {
    append_json_string(out_, lossy_utf8(bytes));
  }
  return *this;
}

namespace {

void append_digits(std::string& out, uint64_t n) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(at, end);
}

}  // namespace

JsonWriter& JsonWriter::number(uint64_t n) {
  separate();
  append_digits(out_, n);
  return *this;
}

JsonWriter& JsonWriter::number(int64_t n) {
  separate();
  if (n < 0) out_ += '-';
  // Negated in unsigned arithmetic: the smallest int64 has no positive twin.
  append_digits(out_, n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

}  // namespace ordalis
