#include "platform/names.h"

namespace ordalis::platform {

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool path_order_less(std::string_view a, std::string_view b) {
  // Ranking the separator below every other byte turns the component-wise
  // order into one pass over the bytes: at the first difference, a "/"
  // means that side's component ended first.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) return false;  // b is a leading part of a, or equal
  if (ia == a.end()) return true;
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  return rank(*ia) < rank(*ib);
}

}  // namespace ordalis::platform
