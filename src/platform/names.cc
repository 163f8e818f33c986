#include "platform/names.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace ordalis::platform {

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

namespace {

// Where two texts first differ (or the shorter one's length). Paths that
// are sorted share long heads: they are compared eight bytes at a time.
size_t first_difference(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t wa, wb;
      std::memcpy(&wa, a.data() + i, 8);
      std::memcpy(&wb, b.data() + i, 8);
      if (wa != wb) return i + static_cast<size_t>(std::countr_zero(wa ^ wb)) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

bool path_order_less(std::string_view a, std::string_view b) {
  // Ranking the separator below every other byte turns the component-wise
  // order into one pass over the bytes: at the first difference, a "/"
  // means that side's component ended first.
  const size_t i = first_difference(a, b);
  if (i == b.size()) return false;  // b is a leading part of a, or equal
  if (i == a.size()) return true;
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  return rank(a[i]) < rank(b[i]);
}

}  // namespace ordalis::platform
