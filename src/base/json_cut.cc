#include "base/json_cut.h"

#include <string_view>

namespace ordalis {

namespace {

constexpr size_t kNone = std::string_view::npos;
// Objects inside objects deeper than this are left whole: no text we send
// nests so deep, and the cut recurses once per level.
constexpr int kMaxDepth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// From the opening quote at i: the index after the closing one.
size_t skip_string(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '"') return i + 1;
    if (t[i] == '\\') ++i;  // what follows a backslash never ends the string
  }
  return kNone;
}

// From the first byte of a value at i: the index after it.
size_t skip_value(std::string_view t, size_t i) {
  if (i >= t.size()) return kNone;
  const char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c != '[' && c != '{') {
    // A number or a literal: up to the next delimiter.
    const size_t b = i;
    while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ':') ++i;
    return i > b ? i : kNone;
  }
  int depth = 0;
  for (; i < t.size(); ++i) {
    const char d = t[i];
    if (d == '"') {
      i = skip_string(t, i);
      if (i == kNone) return kNone;
      --i;
    } else if (d == '[' || d == '{') {
      ++depth;
    } else if (d == ']' || d == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return kNone;
}

// The length of the character or escape that starts at i of a string's
// body: a piece boundary falls only between two of them.
size_t token_length(std::string_view t, size_t i) {
  const auto c = static_cast<unsigned char>(t[i]);
  if (c == '\\') return i + 1 < t.size() && t[i + 1] == 'u' ? 6 : 2;
  if (c < 0xC0) return 1;
  return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

class Cutter {
 public:
  Cutter(std::string_view text, size_t piece_bytes) : t_(text), piece_(piece_bytes) {}

  // False when the text is not the JSON value it should be.
  bool run() {
    const size_t b = skip_space(t_, 0);
    const size_t e = skip_value(t_, b);
    if (e == kNone || skip_space(t_, e) != t_.size()) return false;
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
  bool value(size_t b, size_t e, std::vector<std::string_view>& path, int depth) {
    if (e - b <= piece_ || depth > kMaxDepth) {
      skeleton_.append(t_.substr(b, e - b));
      return true;
    }
    switch (t_[b]) {
      case '{': return object(b, e, path, depth);
      case '[': return array(b, e, path);
      case '"': string(b, e, path); return true;
      default: skeleton_.append(t_.substr(b, e - b)); return true;
    }
  }

  bool object(size_t b, size_t e, std::vector<std::string_view>& path, int depth) {
    skeleton_ += '{';
    size_t i = skip_space(t_, b + 1);
    bool first = true;
    while (i < e && t_[i] != '}') {
      if (!first) {
        if (t_[i] != ',') return false;
        i = skip_space(t_, i + 1);
      }
      first = false;
      if (i >= e || t_[i] != '"') return false;
      const size_t key_end = skip_string(t_, i);
      if (key_end == kNone) return false;
      const std::string_view key = t_.substr(i, key_end - i);
      i = skip_space(t_, key_end);
      if (i >= e || t_[i] != ':') return false;
      const size_t vb = skip_space(t_, i + 1);
      const size_t ve = skip_value(t_, vb);
      if (ve == kNone || ve > e) return false;
      skeleton_.append(key);
      skeleton_ += ':';
      path.push_back(key);
      const bool ok = value(vb, ve, path, depth + 1);
      path.pop_back();
      if (!ok) return false;
      i = skip_space(t_, ve);
      if (i < e && t_[i] == ',') skeleton_ += ',';
    }
    skeleton_ += '}';
    return i < e;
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

  bool array(size_t b, size_t e, const std::vector<std::string_view>& path) {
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
    size_t i = skip_space(t_, b + 1);
    bool first = true;
    while (i < e && t_[i] != ']') {
      if (!first) {
        if (t_[i] != ',') return false;
        i = skip_space(t_, i + 1);
      }
      first = false;
      const size_t ve = skip_value(t_, i);
      if (ve == kNone || ve > e) return false;
      if (!piece.empty() && piece.size() - open.size() + 1 + (ve - i) > piece_) close();
      if (piece.empty()) {
        piece = open;
      } else {
        piece += ',';
      }
      piece.append(t_.substr(i, ve - i));
      i = skip_space(t_, ve);
    }
    if (i >= e) return false;
    if (!piece.empty()) close();
    return true;
  }

  void string(size_t b, size_t e, const std::vector<std::string_view>& path) {
    skeleton_ += "\"\"";
    std::string open = "[";
    open += new_fill(path);
    open += ",\"";
    const size_t end = e - 1;  // the closing quote
    size_t i = b + 1;
    while (i < end) {
      const size_t from = i;
      do {
        i += token_length(t_, i);
      } while (i < end && i - from < piece_);
      if (i > end) i = end;  // a text cut short inside its last character
      std::string piece = open;
      piece.append(t_.substr(from, i - from));
      piece += "\"]";
      pieces_.push_back(std::move(piece));
    }
  }

  std::string_view t_;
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
