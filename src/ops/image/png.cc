// PNG through libpng. libpng reports errors by longjmp to the setjmp of
// the function that calls it; so the calling function below holds no
// object with a destructor, and everything it needs lives in `Png`,
// owned by the caller.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

struct Png {
  Source* in = nullptr;
  GreyRows* out = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool read_failed = false;
  const char* problem = nullptr;
  std::unique_ptr<uint8_t[]> pixels;  // one row, or the whole image when interlaced
  std::vector<uint8_t> grey;
  std::optional<MemoryLease> lease;

  ~Png() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void read_data(png_structp png, png_bytep data, size_t length) {
  Png* p = static_cast<Png*>(png_get_io_ptr(png));
  bool complete;
  {
    // Gone before png_error jumps away past this frame.
    auto got = p->in->read(data, length);
    complete = got && *got == length;
  }
  if (!complete) {
    p->read_failed = true;
    png_error(png, "read failed");
  }
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_warning(png_structp, png_const_charp) {}

// Everything between here and the end may longjmp back to the setjmp.
bool read_image(Png& p) {
  if (setjmp(png_jmpbuf(p.png))) return false;
  png_structp png = p.png;
  png_infop info = p.info;
  // No limit on width or height; the memory limit below decides.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

  // The memory the whole decoded image takes in its own layout.
  uint64_t channels = (color & PNG_COLOR_MASK_PALETTE) ? 3 : (color & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  if (color & PNG_COLOR_MASK_ALPHA) ++channels;
  if (color == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)) channels = 4;
  const uint64_t sample_bytes = depth == 16 ? 2 : 1;
  if (!fits_memory_limit(width, height, channels * sample_bytes)) {
    p.problem = "over the memory limit";
    return false;
  }

  // All the decode holds, before libpng sets up its rows: the previous raw
  // row and one as wide as any transform makes it (at most four 16-bit
  // samples a pixel) of libpng's, ours in the output layout (one, or all
  // of them when interlaced: every pass adds pixels to every row), and a
  // grey row.
  const uint64_t raw_row = png_get_rowbytes(png, info);
  const uint64_t out_row = uint64_t{width} * channels;
  Footprint need;
  need.add(raw_row + 1).add(width, 8, 1).add(interlaced ? height : 1, out_row, 1).add(width);
  need.add(p.out->held_bytes(width, height));
  if (!need.fits()) {
    p.problem = "over the memory limit";
    return false;
  }
  p.lease.emplace(need.bytes());

  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Transparency chunks would add an alpha channel that is ignored anyway.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);

  const int out_channels = png_get_channels(png, info);
  const int out_color = png_get_color_type(png, info);
  Layout layout;
  if (out_color == PNG_COLOR_TYPE_GRAY && out_channels == 1) {
    layout = Layout::kGrey;
  } else if (out_color == PNG_COLOR_TYPE_GRAY_ALPHA && out_channels == 2) {
    layout = Layout::kGreyAlpha;
  } else if (out_color == PNG_COLOR_TYPE_RGB && out_channels == 3) {
    layout = Layout::kRgb;
  } else if (out_color == PNG_COLOR_TYPE_RGB_ALPHA && out_channels == 4) {
    layout = Layout::kRgba;
  } else {
    p.problem = "unexpected layout";
    return false;
  }
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes > out_row) {
    p.problem = "unexpected layout";
    return false;
  }
  p.out->start(width, height);
  p.grey.resize(width);
  if (!interlaced) {
    p.pixels = std::make_unique_for_overwrite<uint8_t[]>(row_bytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, p.pixels.get(), nullptr);
      row_to_grey(p.pixels.get(), layout, width, p.grey.data());
      p.out->row(p.grey.data());
    }
  } else {
    // The rows are complete only after the last pass, which leaves no
    // pixel unwritten.
    p.pixels = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(row_bytes) * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, p.pixels.get() + y * row_bytes, nullptr);
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      row_to_grey(p.pixels.get() + y * row_bytes, layout, width, p.grey.data());
      p.out->row(p.grey.data());
    }
  }
  // What follows the pixels (text chunks, the end marker) cannot change
  // them and is not read.
  return true;
}

}  // namespace

Result<void> decode_png(Source& in, GreyRows& out) {
  Png p;
  p.in = &in;
  p.out = &out;
  p.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p, on_error, on_warning);
  if (p.png == nullptr) return fail(std::string("png: no memory"));
  p.info = png_create_info_struct(p.png);
  if (p.info == nullptr) return fail(std::string("png: no memory"));
  png_set_read_fn(p.png, &p, read_data);
  if (!read_image(p)) {
    if (p.problem != nullptr) return fail(std::string("png: ") + p.problem);
    return fail(std::string(p.read_failed ? "png: truncated" : "png: damaged"));
  }
  return {};
}

}  // namespace ordalis::image
