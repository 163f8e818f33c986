#pragma once
// Everything the window host needs to show the program, fixed at build
// time: identity, the one window, the page files and the window icon.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/page_store.h"

namespace ordalis::host {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Varnelo Ordalis";
  int width = 1080;
  int height = 740;
  int min_width = 920;
  int min_height = 620;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct BuiltInConfig {
  std::string_view product_name = "Varnelo Ordalis";
  // The build's project version, the one that app_version answers too.
  std::string_view version = ORDALIS_VERSION;
  SemVer package_version;
  std::string_view identifier = "com.quorlin.app";
  WindowConfig window;
  PageStore pages;
  // 16 x 16 pixels, 8-bit RGBA, row by row from the top; the tray's icon.
  std::optional<std::array<uint8_t, 16 * 16 * 4>> window_icon;
  // The window's icon when the installed icon theme has none under the
  // identifier: PNG images, one per size, smallest first.
  std::span<const std::span<const unsigned char>> window_icon_sizes;
};

// Decodes the embedded icon; throws when it cannot (the build checked its
// size, so that means a broken build).
BuiltInConfig build_builtin_config(PageStore pages);

}  // namespace ordalis::host
