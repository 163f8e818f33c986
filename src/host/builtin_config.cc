#include "host/builtin_config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace ordalis::host {

namespace {

SemVer parse_version(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      if (++i == 3) break;
    } else if (c >= '0' && c <= '9') {
      *parts[i] = *parts[i] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return v;
}

std::array<uint8_t, 16 * 16 * 4> decode_icon(std::span<const unsigned char> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool ok = loader != nullptr && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  ok = loader != nullptr && gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string why = error != nullptr ? error->message : "not an image";
  if (error != nullptr) g_error_free(error);
  if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == 16 && gdk_pixbuf_get_height(pixbuf) == 16 &&
      gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    std::array<uint8_t, 16 * 16 * 4> rgba{};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < 16; ++y) std::memcpy(rgba.data() + y * 64, pixels + y * stride, 64);
    g_object_unref(loader);
    return rgba;
  }
  if (loader != nullptr) g_object_unref(loader);
  throw std::runtime_error("the window icon is not a 16 x 16 RGBA image: " + why);
}

}  // namespace

BuiltInConfig build_builtin_config(PageStore pages) {
  BuiltInConfig config;
  config.package_version = parse_version(config.version);
  config.pages = pages;
  config.window_icon = decode_icon(embedded_window_icon_png());
  config.window_icon_sizes = embedded_window_icon_sizes();
  return config;
}

}  // namespace ordalis::host
