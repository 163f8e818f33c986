#pragma once
// A JSON text cut into pieces of bounded size that put the same value back
// together: so that a reader can take a result of many megabytes a piece
// at a time, each read and parsed in a short step, instead of in one step
// as long as the whole.
//
// A text of at most `piece_bytes` (and one that is not a JSON value) stays
// whole: the one entry is the text itself. A longer one becomes a head and
// the pieces that follow it, every entry a JSON text of its own:
//   head   {"fills":[PATH,...],"pieces":N,"skeleton":VALUE}
//   piece  [F,[ELEMENT,...]]   elements to append to the array of fill F
//          [F,"TEXT"]          text to append to the string of fill F
// The skeleton is the value with every long array ([]) and long string
// ("") emptied; each fill's PATH is the list of object keys that leads
// from the skeleton's root to one of those (an empty list: the root). Long
// objects are cut inside their members; an array is cut between its
// elements (an element longer than a piece is a piece alone) and a string
// between characters or escapes, never inside one. The N pieces follow in
// order: the fills in the text's order, each one's pieces in the value's.
// A piece holds about `piece_bytes` of the value; the head holds what is
// left, which is short unless an object has a great many short members.
//
// To put it together: parse the head and the N pieces, append each piece
// to its fill's array or string; the skeleton is then the value, with its
// keys in the text's order.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ordalis {

std::vector<std::string> cut_json_text(std::string text, size_t piece_bytes);

// The same cut made as the text is written, of a text that is one long
// list in a short frame: `before` up to the list's '[', the list's text
// in runs as they come, `after` from its ']'. A run is whole elements
// joined by commas, after the comma that joins it to the run before
// unless it is the first; the runs joined are the list's text. A piece
// takes whole runs, so runs should be short beside a piece: one longer is
// a piece alone. What it puts together is the value cut_json_text's
// entries of the whole text put together; nothing is read twice.
class JsonListCut {
 public:
  explicit JsonListCut(size_t piece_bytes) : piece_(piece_bytes) {}

  void add(std::string_view run);

  // `keys`: the names, as JSON strings, of the members that lead from the
  // text's root to the list (none: the list is the root).
  std::vector<std::string> entries(std::string_view before, std::string_view after,
                                   std::span<const std::string_view> keys) &&;

 private:
  void close();

  size_t piece_;
  size_t list_bytes_ = 0;
  std::string piece_text_;  // the piece being filled; empty between two
  std::vector<std::string> pieces_;
};

}  // namespace ordalis
