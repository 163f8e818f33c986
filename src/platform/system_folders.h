#pragma once
// The folders of the running system itself: what the operating system and
// its package manager own, which no clean-up of the user's may reach into.

#include <span>
#include <string_view>

namespace ordalis::platform {

// Absolute folder paths, each without a trailing separator.
std::span<const std::string_view> system_folders();

}  // namespace ordalis::platform
