#include "base/json_cut.h"

#include <algorithm>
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

// A fill's path: the JSON list of its keys.
std::string fill_path(std::span<const std::string_view> keys) {
  std::string path = "[";
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k) path += ',';
    path.append(keys[k]);
  }
  path += ']';
  return path;
}

// The head, then the pieces.
std::vector<std::string> cut_entries(std::span<const std::string> fills, std::string_view skeleton,
                                     std::vector<std::string> pieces) {
  std::string head = "{\"fills\":[";
  for (size_t f = 0; f < fills.size(); ++f) {
    if (f) head += ',';
    head += fills[f];
  }
  head += "],\"pieces\":" + std::to_string(pieces.size()) + ",\"skeleton\":";
  head += skeleton;
  head += '}';
  std::vector<std::string> out;
  out.reserve(pieces.size() + 1);
  out.push_back(std::move(head));
  for (std::string& p : pieces) out.push_back(std::move(p));
  return out;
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

  std::vector<std::string> entries() && { return cut_entries(fills_, skeleton_, std::move(pieces_)); }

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
  std::string new_fill(std::span<const std::string_view> path) {
    fills_.push_back(fill_path(path));
    return std::to_string(fills_.size() - 1);
  }

  bool array(const char* b, const char* e, std::span<const std::string_view> path) {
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

  void string(const char* b, const char* e, std::span<const std::string_view> path) {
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

namespace {

// Every piece of a list opens so: the list is the one fill.
constexpr std::string_view kListPieceOpen = "[0,[", kListPieceClose = "]]";

}  // namespace

void JsonListCut::add(std::string_view run) {
  if (run.empty()) return;
  list_bytes_ += run.size();
  // The comma before a run joins it to the elements of the piece before.
  const std::string_view elements = run.starts_with(',') ? run.substr(1) : run;
  if (!piece_text_.empty() && piece_text_.size() - kListPieceOpen.size() + run.size() > piece_) close();
  if (piece_text_.empty()) {
    piece_text_.reserve(kListPieceOpen.size() + std::max(piece_, elements.size()) + kListPieceClose.size());
    piece_text_ = kListPieceOpen;
    piece_text_.append(elements);
  } else {
    piece_text_.append(run);
  }
}

void JsonListCut::close() {
  piece_text_ += kListPieceClose;
  pieces_.push_back(std::move(piece_text_));
  piece_text_ = std::string();
}

std::vector<std::string> JsonListCut::entries(std::string_view before, std::string_view after,
                                              std::span<const std::string_view> keys) && {
  if (before.size() + list_bytes_ + after.size() <= piece_ || list_bytes_ == 0) {
    // Short enough to go whole, as cut_json_text leaves it (or nothing to
    // cut): the list is then all in the piece being filled.
    std::string whole;
    whole.reserve(before.size() + list_bytes_ + after.size());
    whole += before;
    if (!piece_text_.empty()) whole.append(std::string_view(piece_text_).substr(kListPieceOpen.size()));
    whole += after;
    return {std::move(whole)};
  }
  if (!piece_text_.empty()) close();
  std::string skeleton(before);
  skeleton += after;
  const std::string fills[] = {fill_path(keys)};
  return cut_entries(fills, skeleton, std::move(pieces_));
}

}  // namespace ordalis
