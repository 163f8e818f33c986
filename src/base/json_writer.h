#pragma once
// A streaming JSON writer over one string, for results too big to be held
// as a tree and as text at once. It writes what nlohmann::json's dump
// writes for the same value (compact, the same string escapes), so the
// page cannot tell the two apart. Objects must be written with their keys
// in ascending byte order, as every native answer carries them; debug
// builds check it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ordalis {

class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();

  // The next member's key; it must sort after the object's previous key.
  JsonWriter& key(std::string_view name);

  // Values. `string` takes valid UTF-8; `text` takes the OS's bytes (names,
  // paths) and writes each ill-formed sequence as U+FFFD.
  JsonWriter& string(std::string_view utf8);
  JsonWriter& text(std::string_view bytes);
  JsonWriter& number(uint64_t n);
  JsonWriter& number(int64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  // A value already written as JSON text.
  JsonWriter& raw(std::string_view json_text);

  // key + value in one call, for the common case.
  template <class T>
  JsonWriter& field(std::string_view name, const T& value) {
    key(name);
    return put(value);
  }

 private:
  JsonWriter& put(std::string_view s) { return string(s); }
  JsonWriter& put(const std::string& s) { return string(s); }
  JsonWriter& put(const char* s) { return string(s); }
  JsonWriter& put(bool b) { return boolean(b); }
  JsonWriter& put(uint64_t n) { return number(n); }
  JsonWriter& put(int64_t n) { return number(n); }
  JsonWriter& put(uint32_t n) { return number(uint64_t{n}); }
  JsonWriter& put(int n) { return number(int64_t{n}); }

  // Puts the comma before a value or key when one is due.
  void separate();

  struct Level {
    bool first = true;
    bool is_object = false;
#ifndef NDEBUG
    std::string last_key;
#endif
  };
  std::string& out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace ordalis
