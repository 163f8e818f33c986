#pragma once
// Rules about names and paths that every listing and walk shares.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace ordalis::platform {

// The one rule of hiddenness: a name is hidden when it starts with ".".
bool is_hidden_name(std::string_view name);

// Path order: component by component, each compared byte-wise, a component
// that is a prefix of the other first. So everything inside the folder "a"
// comes before its sibling "a-b.txt".
bool path_order_less(std::string_view a, std::string_view b);

// Sorts by the full Unicode lower case of each name (bad bytes read as
// U+FFFD), compared byte-wise; stable. Each key is made once, not per
// comparison: a big folder would otherwise lower-case every name log n times.
template <class T, class NameOf>
void sort_by_folded_name(std::vector<T>& items, NameOf name_of) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(to_lower_full(lossy_utf8(name_of(items[i]))), i);
  // The index breaks ties, which makes the order stable.
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace ordalis::platform
