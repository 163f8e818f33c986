#include "base/json_cut.h"

#include <string_view>

#include "base/json_scan.h"

namespace ordalis {

namespace {

// Objects inside objects deeper than this are left whole: no text we send
// nests so deep, and the cut recurses once per level.
constexpr int kMaxDepth = 64;

// Just after the value at `p`; nullptr where no whole value starts there.
const char* value_end(const char* p, const char* end) {
  const char* after = skip_json_value(p, end);
  return after == p ? nullptr : after;
}

// The length of the character or escape that starts at `p` of a string's
// body: a piece boundary falls only between two of them.
size_t token_length(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (c == '\\') return end - p > 1 && p[1] == 'u' ? 6 : 2;
  if (c < 0xC0) return 1;
  return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// Calls `item(p)` at each member or element of the object or array that
// opens at `b` and closes just before `e`, past the white space and the
// comma before it; `item` answers where the member or element ends, or
// nullptr. False where the text is not as it should be.
template <class Item>
bool for_each_item(const char* b, const char* e, char close, Item&& item) {
  const char* p = skip_json_space(b + 1, e);
  bool first = true;
  while (p < e && *p != close) {
    if (!first) {
      if (*p != ',') return false;
      p = skip_json_space(p + 1, e);
      if (p == e) return false;
    }
    first = false;
    p = item(p);
    if (p == nullptr) return false;
    p = skip_json_space(p, e);
  }
  return p < e;
}

class Cutter {
 public:
  Cutter(std::string_view text, size_t piece_bytes)
      : text_(text.data()), end_(text.data() + text.size()), piece_(piece_bytes) {}

  // False when the text is not the JSON value it should be.
  bool run() {
    const char* b = skip_json_space(text_, end_);
    const char* e = value_end(b, end_);
    if (e == nullptr || skip_json_space(e, end_) != end_) return false;
    std::vector<std::string_view> path;
    return value(b, e, path, 0);
  }

  std::vector<std::string> entries() && {
    std::string head = "{\"fills\":[";
    for (size_t f = 0; f < fills_.size(); ++f) {
      if (f) head += ',';
      head += fills_[f];
    }
    head += "],\"pieces\":" + std::to_string(pieces_.size()) + ",\"skeleton\":";
    head += skeleton_;
    head += '}';
    std::vector<std::string> out;
    out.reserve(pieces_.size() + 1);
    out.push_back(std::move(head));
    for (std::string& p : pieces_) out.push_back(std::move(p));
    return out;
  }

 private:
  static std::string_view span(const char* b, const char* e) { return {b, static_cast<size_t>(e - b)}; }

  bool value(const char* b, const char* e, std::vector<std::string_view>& path, int depth) {
    if (static_cast<size_t>(e - b) <= piece_ || depth > kMaxDepth) {
      skeleton_.append(span(b, e));
      return true;
    }
    switch (*b) {
      case '{': return object(b, e, path, depth);
      case '[': return array(b, e, path);
      case '"': string(b, e, path); return true;
      default: skeleton_.append(span(b, e)); return true;
    }
  }

  bool object(const char* b, const char* e, std::vector<std::string_view>& path, int depth) {
    skeleton_ += '{';
    bool first = true;
    const bool ok = for_each_item(b, e, '}', [&](const char* p) -> const char* {
      if (*p != '"') return nullptr;
      const char* key_end = skip_json_string(p, e);
      if (key_end == nullptr) return nullptr;
      const std::string_view key = span(p, key_end);
      p = skip_json_space(key_end, e);
      if (p == e || *p != ':') return nullptr;
      const char* vb = skip_json_space(p + 1, e);
      const char* ve = value_end(vb, e);
      if (ve == nullptr) return nullptr;
      if (!first) skeleton_ += ',';
      first = false;
      skeleton_.append(key);
      skeleton_ += ':';
      path.push_back(key);
      const bool whole = value(vb, ve, path, depth + 1);
      path.pop_back();
      return whole ? ve : nullptr;
    });
    skeleton_ += '}';
    return ok;
  }

  // The fill's number, for the pieces that follow.
  std::string new_fill(const std::vector<std::string_view>& path) {
    std::string keys = "[";
    for (size_t k = 0; k < path.size(); ++k) {
      if (k) keys += ',';
      keys.append(path[k]);
    }
    keys += ']';
    fills_.push_back(std::move(keys));
    return std::to_string(fills_.size() - 1);
  }

  bool array(const char* b, const char* e, const std::vector<std::string_view>& path) {
    skeleton_ += "[]";
    std::string open = "[";
    open += new_fill(path);
    open += ",[";
    std::string piece;  // empty between two pieces
    const auto close = [&] {
      piece += "]]";
      pieces_.push_back(std::move(piece));
      piece.clear();
    };
    const bool ok = for_each_item(b, e, ']', [&](const char* p) -> const char* {
      const char* ve = value_end(p, e);
      if (ve == nullptr) return nullptr;
      const size_t size = static_cast<size_t>(ve - p);
      if (!piece.empty() && piece.size() - open.size() + 1 + size > piece_) close();
      if (piece.empty()) {
        piece = open;
      } else {
        piece += ',';
      }
      piece.append(p, size);
      return ve;
    });
    if (!ok) return false;
    if (!piece.empty()) close();
    return true;
  }

  void string(const char* b, const char* e, const std::vector<std::string_view>& path) {
    skeleton_ += "\"\"";
    std::string open = "[";
    open += new_fill(path);
    open += ",\"";
    const char* end = e - 1;  // the closing quote
    const char* p = b + 1;
    while (p < end) {
      const char* from = p;
      do {
        p += token_length(p, end_);
      } while (p < end && static_cast<size_t>(p - from) < piece_);
      if (p > end) p = end;  // a text cut short inside its last character
      std::string piece = open;
      piece.append(span(from, p));
      piece += "\"]";
      pieces_.push_back(std::move(piece));
    }
  }

  const char* text_;
  const char* end_;
  size_t piece_;
  std::string skeleton_;
  std::vector<std::string> fills_;
  std::vector<std::string> pieces_;
};

}  // namespace

std::vector<std::string> cut_json_text(std::string text, size_t piece_bytes) {
  std::vector<std::string> out;
  if (text.size() > piece_bytes) {
    Cutter cutter(text, piece_bytes);
    if (cutter.run()) return std::move(cutter).entries();
  }
  out.push_back(std::move(text));
  return out;
}

}  // namespace ordalis
