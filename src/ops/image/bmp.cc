// Windows bitmaps, read by our own code: every header version, 1 to 32
// bits a pixel, palettes, bit fields and RLE. Every length and offset
// comes from the file, so each is checked before it is used.
//
// Bitmaps are usually stored bottom row first; the rows go out top first,
// read from the end of the pixel data backwards, so no copy of the
// picture is held. RLE data can only be read forwards and is decoded into
// a held grey picture.
//
// Not gdk-pixbuf's BMP loader (2.42), though the window links it; held
// against it on pictures made as the similar-image benchmark makes them
// (0.3 to 12 megapixels, 1-, 8-, 16-, 24- and 32-bit and RLE8) and on
// hand-made files of every header and compression:
// - It holds the whole picture in RGB before a row comes out (36 MB for 12
//   megapixels, against the mebibyte of rows read here), and allocates
//   what the header declares before it reads a pixel: a 64-byte file that
//   claims 20000 x 20000 at 32 bits cost it 1.6 GB and a second, and came
//   back as a picture. Here the memory is reckoned against the process's
//   allowance before anything is allocated.
// - It answers a cut file with the rows it has and the rest blank, where
//   this reader fails, as the other formats' decoders do.
// - It refuses 2-bit pictures and alpha bit fields, and scales 5- and
//   6-bit channels otherwise (grey values 1 apart): the fingerprints of
//   16-bit pictures would change.
// - It is 2 to 7 times slower on every kind but 16-bit (a 12-megapixel
//   24-bit picture: 112 ms against 17 ms); 16-bit pictures take this
//   reader 3 times as long as it (a division per channel and pixel).
// - It finds its BMP reader at run time, a module in the window toolkit's
//   loader cache: a library of the GUI stack under the tools' layer.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = static_cast<unsigned>(__builtin_ctz(m));
    bits = static_cast<unsigned>(__builtin_popcount(m));
  }
  uint8_t of(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255u + max / 2) / max);
  }
};

struct Header {
  uint64_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  uint32_t compression = kRgb;
  uint64_t data_offset = 0;
  std::array<uint8_t, 256> palette_grey{};  // the grey value of each palette entry
  uint32_t palette_size = 0;
  Channel red, green, blue;
};

Result<Header> read_header(Source& in) {
  uint8_t file_header[14 + 4];
  auto got = in.read_at(0, file_header, sizeof file_header);
  if (!got || *got != sizeof file_header) return fail(std::string("bmp: truncated"));
  Header h;
  h.data_offset = le32(file_header + 10);
  const uint32_t info_size = le32(file_header + 14);
  if (info_size != 12 && (info_size < 40 || info_size > 4096)) {
    return fail(std::string("bmp: unknown header"));
  }
  std::vector<uint8_t> info(info_size);
  got = in.read_at(14, info.data(), info.size());
  if (!got || *got != info.size()) return fail(std::string("bmp: truncated"));
  const bool core = info_size == 12;
  uint32_t colours_used = 0;
  if (core) {
    // OS/2 1.x: 16-bit sizes, palette entries of three bytes.
    h.width = le16(info.data() + 4);
    h.height = le16(info.data() + 6);
    h.bpp = le16(info.data() + 10);
  } else {
    const int32_t w = static_cast<int32_t>(le32(info.data() + 4));
    const int32_t ht = static_cast<int32_t>(le32(info.data() + 8));
    if (w < 0 || ht == INT32_MIN) return fail(std::string("bmp: bad size"));
    h.width = static_cast<uint64_t>(w);
    h.top_down = ht < 0;
    h.height = static_cast<uint64_t>(ht < 0 ? -static_cast<int64_t>(ht) : ht);
    h.bpp = le16(info.data() + 14);
    h.compression = le32(info.data() + 16);
    colours_used = le32(info.data() + 32);
  }
  const unsigned bpp = h.bpp;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fail(std::string("bmp: unsupported depth"));
  }
  switch (h.compression) {
    case kRgb: break;
    case kRle8:
      if (bpp != 8) return fail(std::string("bmp: bad compression"));
      break;
    case kRle4:
      if (bpp != 4) return fail(std::string("bmp: bad compression"));
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (bpp != 16 && bpp != 32) return fail(std::string("bmp: bad compression"));
      break;
    default: return fail(std::string("bmp: unsupported compression"));
  }
  if (h.top_down && (h.compression == kRle8 || h.compression == kRle4)) return fail(std::string("bmp: bad size"));
  if (!fits_memory_limit(h.width, h.height, bpp == 32 ? 4 : 3)) return fail(std::string("bmp: over the memory limit"));

  uint64_t after = 14 + uint64_t{info_size};
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    uint8_t masks[12];
    if (info_size >= 52) {
      std::memcpy(masks, info.data() + 40, 12);
    } else {
      // The masks follow the header.
      got = in.read_at(after, masks, sizeof masks);
      if (!got || *got != sizeof masks) return fail(std::string("bmp: truncated"));
      after += h.compression == kAlphaBitFields ? 16 : 12;
    }
    h.red = Channel(le32(masks));
    h.green = Channel(le32(masks + 4));
    h.blue = Channel(le32(masks + 8));
  } else if (bpp == 16) {
    h.red = Channel(0x7C00);
    h.green = Channel(0x03E0);
    h.blue = Channel(0x001F);
  } else if (bpp == 32) {
    h.red = Channel(0xFF0000);
    h.green = Channel(0xFF00);
    h.blue = Channel(0xFF);
  }
  if (bpp <= 8) {
    const uint32_t most = 1u << bpp;
    h.palette_size = colours_used == 0 || colours_used > most ? most : colours_used;
    const unsigned entry = core ? 3 : 4;
    std::vector<uint8_t> palette(size_t{h.palette_size} * entry);
    got = in.read_at(after, palette.data(), palette.size());
    if (!got || *got != palette.size()) return fail(std::string("bmp: truncated"));
    for (uint32_t i = 0; i < h.palette_size; ++i) {
      const uint8_t* e = palette.data() + size_t{i} * entry;
      h.palette_grey[i] = grey_of(e[2], e[1], e[0]);
    }
    after += palette.size();
  }
  if (h.data_offset == 0) h.data_offset = after;
  return h;
}

// One stored row of pixels to grey.
void row_grey(const Header& h, const uint8_t* src, uint8_t* grey) {
  const uint64_t w = h.width;
  switch (h.bpp) {
    case 1:
    case 2:
    case 4: {
      const unsigned bpp = h.bpp, mask = (1u << bpp) - 1;
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t bit = x * bpp;
        const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & mask;
        grey[x] = index < h.palette_size ? h.palette_grey[index] : 0;
      }
      return;
    }
    case 8:
      for (uint64_t x = 0; x < w; ++x) grey[x] = src[x] < h.palette_size ? h.palette_grey[src[x]] : 0;
      return;
    case 24: row_to_grey(src, Layout::kBgr, w, grey); return;
    case 16:
      for (uint64_t x = 0; x < w; ++x) {
        const uint32_t px = le16(src + 2 * x);
        grey[x] = grey_of(h.red.of(px), h.green.of(px), h.blue.of(px));
      }
      return;
    case 32:
      if (h.red.mask == 0xFF0000 && h.green.mask == 0xFF00 && h.blue.mask == 0xFF) {
        row_to_grey(src, Layout::kBgra, w, grey);
        return;
      }
      for (uint64_t x = 0; x < w; ++x) {
        const uint32_t px = le32(src + 4 * x);
        grey[x] = grey_of(h.red.of(px), h.green.of(px), h.blue.of(px));
      }
      return;
  }
}

Result<void> read_rows(Source& in, const Header& h, GreyRows& out) {
  const uint64_t stride = (h.width * h.bpp + 31) / 32 * 4;
  const uint64_t end = h.data_offset + stride * h.height;
  if (end > in.size() || end < h.data_offset) return fail(std::string("bmp: truncated"));
  // About a mebibyte of rows per read.
  const uint64_t chunk_rows = std::clamp<uint64_t>((uint64_t{1} << 20) / std::max<uint64_t>(stride, 1), 1, h.height);
  Footprint need;
  need.add(chunk_rows, stride, 1).add(h.width).add(out.held_bytes(h.width, h.height));
  if (!need.fits()) return fail(std::string("bmp: over the memory limit"));
  MemoryLease lease(need.bytes());
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(chunk_rows * stride));
  std::vector<uint8_t> grey(h.width);
  out.start(h.width, h.height);
  for (uint64_t y = 0; y < h.height; y += chunk_rows) {
    const uint64_t rows = std::min(chunk_rows, h.height - y);
    // Stored index of the first row of this chunk in file order.
    const uint64_t first_stored = h.top_down ? y : h.height - y - rows;
    auto got = in.read_at(h.data_offset + first_stored * stride, chunk.get(), static_cast<size_t>(rows * stride));
    if (!got || *got != rows * stride) return fail(std::string("bmp: truncated"));
    for (uint64_t r = 0; r < rows; ++r) {
      const uint64_t at = h.top_down ? r : rows - 1 - r;
      row_grey(h, chunk.get() + at * stride, grey.data());
      out.row(grey.data());
    }
  }
  return {};
}

// RLE8 and RLE4: runs and literal stretches, rows bottom first; what the
// data skips (a delta, a row ended early) stays black.
Result<void> read_rle(Source& in, const Header& h, GreyRows& out) {
  if (h.data_offset >= in.size()) return fail(std::string("bmp: truncated"));
  const uint64_t size = in.size() - h.data_offset;
  // The data and the picture it paints, both held until the end.
  Footprint need;
  need.add(size).add(h.width, h.height, 1).add(out.held_bytes(h.width, h.height));
  if (!need.fits()) return fail(std::string("bmp: over the memory limit"));
  MemoryLease lease(need.bytes());
  const auto data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  auto got = in.read_at(h.data_offset, data.get(), static_cast<size_t>(size));
  if (!got || *got != size) return fail(std::string("bmp: truncated"));
  GreyCanvas canvas(h.width, h.height, true);
  const bool four = h.compression == kRle4;
  uint64_t x = 0, y = 0;  // y counts from the bottom
  size_t i = 0;
  const auto put = [&](unsigned index) {
    if (x < h.width && y < h.height) {
      canvas.row(h.height - 1 - y)[x] = index < h.palette_size ? h.palette_grey[index] : 0;
    }
    ++x;
  };
  for (;;) {
    if (i + 2 > size) return fail(std::string("bmp: truncated"));
    const unsigned count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 == 0 ? value >> 4 : value & 0xF) : value);
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++y;
      continue;
    }
    if (value == 1) break;  // end of picture
    if (value == 2) {       // move right and up
      if (i + 2 > size) return fail(std::string("bmp: truncated"));
      x += data[i];
      y += data[i + 1];
      i += 2;
      continue;
    }
    // A literal stretch of `value` pixels, padded to two bytes.
    const size_t bytes = four ? (value + 1) / 2 : value;
    if (i + bytes > size) return fail(std::string("bmp: truncated"));
    for (unsigned k = 0; k < value; ++k) {
      const unsigned b = data[i + (four ? k / 2 : k)];
      put(four ? (k % 2 == 0 ? b >> 4 : b & 0xF) : b);
    }
    i += bytes + (bytes % 2);
    if (y >= h.height) break;
  }
  out.start(h.width, h.height);
  canvas.emit(out);
  return {};
}

}  // namespace

Result<void> decode_bmp(Source& in, GreyRows& out) {
  auto header = read_header(in);
  if (!header) return fail(std::move(header.error()));
  if (header->width == 0 || header->height == 0) {
    out.start(header->width, header->height);
    return {};
  }
  if (header->compression == kRle8 || header->compression == kRle4) return read_rle(in, *header, out);
  return read_rows(in, *header, out);
}

}  // namespace ordalis::image
