#pragma once
// The page files built into the program, Brotli-compressed, the bridge's
// page half and the window icon. The tables themselves are generated at build time from frontend/ and
// the PNG images in icons/.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ordalis::host {

struct PageFile {
  std::string_view key;         // "/index.html"
  std::string_view media_type;  // "text/html"
  std::span<const unsigned char> brotli;
  size_t size;  // after decompression
};

// Generated.
std::span<const PageFile> embedded_page_files();
// Script sources in the form a content security policy names them by:
// "'sha256-<base64>'" of "/app.js".
std::span<const std::string_view> embedded_script_digests();
std::span<const unsigned char> embedded_window_icon_png();
// The window icon at every size built in, smallest first, as PNG files (the
// 16 x 16 one among them).
std::span<const std::span<const unsigned char>> embedded_window_icon_sizes();
// frontend/shim.js, the bridge's page half, as its text.
std::string_view embedded_bridge_shim();

struct PageStore {
  std::span<const PageFile> files;
  std::span<const std::string_view> script_digests;
};

PageStore embedded_page_store();

struct ServedPage {
  std::string bytes;
  std::string_view media_type;
};

// The file under `key`, decompressed; nullopt for a key that is none of
// the files (or, never expected, a store entry that does not decompress to
// its recorded size).
std::optional<ServedPage> serve_page(const PageStore& store, std::string_view key);

}  // namespace ordalis::host
