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

#include <string>
#include <vector>

namespace ordalis {

std::vector<std::string> cut_json_text(std::string text, size_t piece_bytes);

}  // namespace ordalis
