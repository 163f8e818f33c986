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

// Sorts stably by a key made from each name, compared byte-wise. Each key
// is made once, not per comparison: a big folder would otherwise convert
// every name log n times.
template <class T, class NameOf, class KeyOf>
void sort_by_name_key(std::vector<T>& items, NameOf name_of, KeyOf key_of) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(name_of(items[i])), i);
  // The index breaks ties, which makes the order stable.
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// By the full Unicode lower case of each name as the page shows it (bad
// bytes read as U+FFFD): the file browser's order.
template <class T, class NameOf>
void sort_by_folded_name(std::vector<T>& items, NameOf name_of) {
  sort_by_name_key(items, name_of, [](std::string_view name) { return to_lower_full(lossy_utf8(name)); });
}

// By each name as the page shows it, letter case kept: a name with a bad
// byte sorts where its U+FFFD puts it, not where the raw byte would.
template <class T, class NameOf>
void sort_by_page_name(std::vector<T>& items, NameOf name_of) {
  sort_by_name_key(items, name_of, [](std::string_view name) { return lossy_utf8(name); });
}

}  // namespace ordalis::platform
