#pragma once
// What the checksum job and the verification share beyond checksum.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace ordalis {

// Files in flight at once. Many, so that cores are not kept waiting for
// each other's hand-over of small files (that costs most when the machine
// is busy) nor behind one big file; what is in flight is a path and a
// result, and reads stop at once after a cancel.
inline constexpr size_t kChecksumWindow = 1024;

// The last component of a path, as page text; "" when it has none.
std::string name_of(std::string_view path);

}  // namespace ordalis
