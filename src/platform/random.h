#pragma once
// Random bytes from the kernel, for tokens a page must not guess.

#include <cstddef>
#include <string>

namespace ordalis::platform {

// `count` bytes from the kernel's random source (getrandom). Never fails:
// early in boot it waits until the source is seeded.
std::string random_bytes(size_t count);

}  // namespace ordalis::platform
