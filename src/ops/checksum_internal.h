#pragma once
// What the checksum job and the verification share beyond checksum.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace ordalis {

// Files in flight at once: enough to keep every core reading past a big
// file; the pull stage runs this far ahead of the rows.
inline constexpr size_t kChecksumWindow = 0;  // ordered_parallel's default: 4 per core

// The last component of a path, as page text; "" when it has none.
std::string name_of(std::string_view path);

}  // namespace ordalis
