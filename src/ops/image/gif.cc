// GIF through giflib, line by line: the first frame, placed on the
// logical screen. What the frame does not cover, and its transparent
// colour, is transparent black, which is black once alpha is ignored.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

int read_fn(GifFileType* gif, GifByteType* buffer, int length) {
  auto* in = static_cast<Source*>(gif->UserData);
  if (length <= 0) return 0;
  auto got = in->read(buffer, static_cast<size_t>(length));
  return got ? static_cast<int>(*got) : 0;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

Result<void> decode_gif(Source& in, GreyRows& out) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&in, read_fn, &error));
  if (!gif) return fail(std::string("gif: not readable"));
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(std::string("gif: damaged"));
    if (type == TERMINATE_RECORD_TYPE) return fail(std::string("gif: no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return fail(std::string("gif: damaged"));
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return fail(std::string("gif: damaged"));
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(std::string("gif: damaged"));
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return fail(std::string("gif: bad frame"));
  }
  uint64_t width = static_cast<uint64_t>(std::max(gif->SWidth, 0));
  uint64_t height = static_cast<uint64_t>(std::max(gif->SHeight, 0));
  if (width == 0 || height == 0) {
    // A screen of no size: the frame is the picture.
    width = static_cast<uint64_t>(frame.Left) + static_cast<uint64_t>(frame.Width);
    height = static_cast<uint64_t>(frame.Top) + static_cast<uint64_t>(frame.Height);
  }
  // The decoded picture is four bytes a pixel.
  if (!fits_memory_limit(width, height, 4)) return fail(std::string("gif: over the memory limit"));

  std::array<uint8_t, 256> grey_of_index{};
  for (int i = 0; i < map->ColorCount && i < 256; ++i) {
    const GifColorType& c = map->Colors[i];
    grey_of_index[static_cast<size_t>(i)] = grey_of(c.Red, c.Green, c.Blue);
  }
  if (transparent >= 0 && transparent < 256) grey_of_index[static_cast<size_t>(transparent)] = 0;

  const uint64_t fw = static_cast<uint64_t>(frame.Width), fh = static_cast<uint64_t>(frame.Height);
  const uint64_t left = static_cast<uint64_t>(frame.Left), top = static_cast<uint64_t>(frame.Top);
  // A frame line and a screen row; interlaced rows arrive in four passes,
  // so such a frame is held whole.
  if (frame.Interlace && !fits_memory_limit(fw, fh, 1)) return fail(std::string("gif: over the memory limit"));
  Footprint need;
  need.add(fw).add(width).add(out.held_bytes(width, height));
  if (frame.Interlace) need.add(fw, fh, 1);
  if (!need.fits()) return fail(std::string("gif: over the memory limit"));
  MemoryLease lease(need.bytes());
  std::vector<GifPixelType> line(fw);
  std::vector<uint8_t> row(width, 0);
  // A frame row as a row of the screen.
  const auto place = [&](const GifPixelType* indices) {
    std::fill(row.begin(), row.end(), 0);
    for (uint64_t x = 0; x < fw && left + x < width; ++x) row[left + x] = grey_of_index[indices[x]];
  };
  out.start(width, height);
  if (!frame.Interlace) {
    uint64_t y = 0;
    for (; y < top && y < height; ++y) out.row(row.data());
    for (uint64_t fy = 0; fy < fh; ++fy) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return fail(std::string("gif: damaged"));
      if (top + fy < height) {
        place(line.data());
        out.row(row.data());
        ++y;
      }
    }
    std::fill(row.begin(), row.end(), 0);
    for (; y < height; ++y) out.row(row.data());
    return {};
  }
  // Every pass writes its rows whole, and the four cover the frame.
  GreyCanvas held(fw, fh, false);
  constexpr uint64_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (uint64_t fy = kStart[pass]; fy < fh; fy += kStep[pass]) {
      if (DGifGetLine(gif.get(), held.row(fy), frame.Width) == GIF_ERROR) return fail(std::string("gif: damaged"));
    }
  }
  for (uint64_t y = 0; y < height; ++y) {
    if (y >= top && y - top < fh) {
      place(held.row(y - top));
    } else {
      std::fill(row.begin(), row.end(), 0);
    }
    out.row(row.data());
  }
  return {};
}

}  // namespace ordalis::image
