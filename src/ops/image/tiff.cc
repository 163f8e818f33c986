// TIFF through libtiff: the first image, rows in stored order (the
// orientation tag is not applied), grey, palette, RGB and CMYK pictures
// of 1 to 16 bits a sample, in strips or tiles, interleaved or in planes.
// libtiff's messages are silenced: a bad file is a failed image, not text
// on the error stream.

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t size) {
  auto* in = static_cast<Source*>(h);
  if (size <= 0) return 0;
  auto got = in->read(buffer, static_cast<size_t>(size));
  return got ? static_cast<tmsize_t>(*got) : -1;
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* in = static_cast<Source*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = in->tell();
  if (whence == SEEK_END) base = in->size();
  in->seek(base + offset);
  return in->tell();
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Source*>(h)->size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The process-wide handlers too: messages about a file that is not open
// yet go there.
void silence_globally() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

enum class Kind { kGrey, kGreyInverted, kPalette, kRgb, kCmyk };

struct Picture {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG;
  Kind kind = Kind::kGrey;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;  // palette, 16 bits an entry
  bool tiled = false;
  uint32_t tile_w = 0, tile_h = 0, rows_per_strip = 0;
};

// The samples of one stored row (or a tile's row) as values, each
// 0 .. 2^bps - 1; rows start on a byte.
void unpack(const uint8_t* src, size_t count, unsigned bps, uint16_t* out) {
  switch (bps) {
    case 8:
      for (size_t i = 0; i < count; ++i) out[i] = src[i];
      return;
    case 16: {
      // libtiff hands 16-bit samples over in the machine's order.
      for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        out[i] = v;
      }
      return;
    }
    default: {
      const unsigned mask = (1u << bps) - 1;
      for (size_t i = 0; i < count; ++i) {
        const size_t bit = i * bps;
        const unsigned byte = src[bit / 8];
        out[i] = static_cast<uint16_t>((byte >> (8 - bps - bit % 8)) & mask);
      }
    }
  }
}

uint8_t to8(uint16_t v, unsigned bps) {
  if (bps == 8) return static_cast<uint8_t>(v);
  if (bps == 16) return scale16(v);
  const unsigned max = (1u << bps) - 1;
  return static_cast<uint8_t>((v * 255u + max / 2) / max);
}

// One row of samples (spp a pixel) to grey.
void samples_to_grey(const Picture& p, const uint16_t* s, uint8_t* grey) {
  const unsigned bps = p.bps;
  for (uint32_t x = 0; x < p.width; ++x, s += p.spp) {
    switch (p.kind) {
      case Kind::kGrey: grey[x] = to8(s[0], bps); break;
      case Kind::kGreyInverted: grey[x] = static_cast<uint8_t>(255 - to8(s[0], bps)); break;
      case Kind::kPalette: {
        const uint16_t i = s[0];
        grey[x] = grey_of(scale16(p.red[i]), scale16(p.green[i]), scale16(p.blue[i]));
        break;
      }
      case Kind::kRgb: grey[x] = grey_of(to8(s[0], bps), to8(s[1], bps), to8(s[2], bps)); break;
      case Kind::kCmyk: {
        const unsigned k = 255u - to8(s[3], bps);
        const auto ink = [&](uint16_t v) { return static_cast<uint8_t>(((255u - to8(v, bps)) * k + 127) / 255); };
        grey[x] = grey_of(ink(s[0]), ink(s[1]), ink(s[2]));
        break;
      }
    }
  }
}

Result<Picture> describe(TIFF* tif) {
  Picture p;
  uint16_t photometric = 0, sample_format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height)) {
    return fail(std::string("tiff: no size"));
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  if (sample_format != SAMPLEFORMAT_UINT && sample_format != SAMPLEFORMAT_VOID) {
    return fail(std::string("tiff: unsupported samples"));
  }
  if (p.bps != 1 && p.bps != 2 && p.bps != 4 && p.bps != 8 && p.bps != 16) {
    return fail(std::string("tiff: unsupported samples"));
  }
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // The JPEG codec turns its YCbCr into RGB itself.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  unsigned needed = 1;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: p.kind = Kind::kGrey; break;
    case PHOTOMETRIC_MINISWHITE: p.kind = Kind::kGreyInverted; break;
    case PHOTOMETRIC_RGB:
      p.kind = Kind::kRgb;
      needed = 3;
      break;
    case PHOTOMETRIC_PALETTE:
      p.kind = Kind::kPalette;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &p.red, &p.green, &p.blue)) return fail(std::string("tiff: no palette"));
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK) return fail(std::string("tiff: unsupported inks"));
      p.kind = Kind::kCmyk;
      needed = 4;
      break;
    }
    default: return fail(std::string("tiff: unsupported colour"));
  }
  if (p.spp < needed) return fail(std::string("tiff: too few samples"));
  // The decoded picture: every sample in 8 or 16 bits.
  if (!fits_memory_limit(p.width, p.height, uint64_t{p.spp} * (p.bps > 8 ? 2 : 1))) {
    return fail(std::string("tiff: over the memory limit"));
  }
  p.tiled = TIFFIsTiled(tif);
  if (p.tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tile_w) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tile_h) ||
        p.tile_w == 0 || p.tile_h == 0) {
      return fail(std::string("tiff: bad tiles"));
    }
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &p.rows_per_strip);
    p.rows_per_strip = std::clamp<uint32_t>(p.rows_per_strip, 1, std::max<uint32_t>(p.height, 1));
  }
  return p;
}

// libtiff's buffer for a strip's or tile's stored bytes: as large as the
// largest one, though never more than the file holds, since it reads no
// further than the file's end.
uint64_t stored_buffer_bytes(TIFF* tif, const Picture& p, uint64_t file_size) {
  const uint32_t count = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t largest = 0;
  for (uint32_t i = 0; i < count && largest < file_size; ++i) {
    largest = std::max(largest, TIFFGetStrileByteCount(tif, i));
  }
  return std::min(largest, file_size);
}

// The rest of a decode's footprint: its own buffers, then the stored
// bytes' buffer, the grey row and what `out` keeps.
Result<void> lease_for(Footprint need, TIFF* tif, const Picture& p, uint64_t file_size, const GreyRows& out,
                       std::optional<MemoryLease>& lease) {
  need.add(stored_buffer_bytes(tif, p, file_size)).add(p.width).add(out.held_bytes(p.width, p.height));
  if (!need.fits()) return fail(std::string("tiff: over the memory limit"));
  lease.emplace(need.bytes());
  return {};
}

// Contiguous strips, one stored row after the other.
Result<void> read_scanlines(TIFF* tif, const Picture& p, uint64_t file_size, GreyRows& out) {
  const uint64_t line_bytes = TIFFScanlineSize64(tif);
  const size_t count = static_cast<size_t>(p.width) * p.spp;
  if (line_bytes == 0 || line_bytes < (uint64_t{count} * p.bps + 7) / 8) return fail(std::string("tiff: bad rows"));
  std::optional<MemoryLease> lease;
  auto leased = lease_for(Footprint().add(line_bytes).add(count, sizeof(uint16_t), 1), tif, p, file_size, out, lease);
  if (!leased) return leased;
  const auto line = std::make_unique_for_overwrite<uint8_t[]>(line_bytes);
  std::vector<uint16_t> samples(count);
  std::vector<uint8_t> grey(p.width);
  out.start(p.width, p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    if (TIFFReadScanline(tif, line.get(), y, 0) < 0) return fail(std::string("tiff: damaged"));
    unpack(line.get(), count, p.bps, samples.data());
    samples_to_grey(p, samples.data(), grey.data());
    out.row(grey.data());
  }
  return {};
}

// Tiles, or planes: one band of rows at a time (a row of tiles, or one
// strip of each plane), its samples gathered into interleaved rows.
Result<void> read_bands(TIFF* tif, const Picture& p, uint64_t file_size, GreyRows& out) {
  const uint32_t band_rows = p.tiled ? p.tile_h : p.rows_per_strip;
  const uint32_t piece_w = p.tiled ? p.tile_w : p.width;
  const bool planes = p.planar == PLANARCONFIG_SEPARATE;
  const unsigned per_piece_pixel = planes ? 1 : p.spp;
  const uint64_t piece_row_bytes = (uint64_t{piece_w} * per_piece_pixel * p.bps + 7) / 8;
  const uint64_t piece_bytes = piece_row_bytes * band_rows;
  const tmsize_t stored = p.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (stored <= 0 || static_cast<uint64_t>(stored) < piece_bytes) return fail(std::string("tiff: bad layout"));
  const uint64_t band_samples = uint64_t{p.width} * p.spp * band_rows;
  const uint64_t piece_samples = uint64_t{piece_w} * per_piece_pixel;
  std::optional<MemoryLease> lease;
  auto leased = lease_for(Footprint()
                              .add(static_cast<uint64_t>(stored))
                              .add(band_samples, sizeof(uint16_t), 1)
                              .add(piece_samples, sizeof(uint16_t), 1),
                          tif, p, file_size, out, lease);
  if (!leased) return leased;
  // What a read leaves of a piece unwritten is never looked at.
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(stored));
  std::vector<uint16_t> band(static_cast<size_t>(band_samples));
  std::vector<uint16_t> unpacked(piece_samples);
  std::vector<uint8_t> grey(p.width);
  const unsigned plane_count = planes ? p.spp : 1;
  out.start(p.width, p.height);
  for (uint32_t y0 = 0; y0 < p.height; y0 += band_rows) {
    const uint32_t rows = std::min(band_rows, p.height - y0);
    for (unsigned plane = 0; plane < plane_count; ++plane) {
      for (uint32_t x0 = 0; x0 < p.width; x0 += piece_w) {
        const tmsize_t got =
            p.tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, static_cast<uint16_t>(plane)),
                                          piece.get(), stored)
                    : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, static_cast<uint16_t>(plane)), piece.get(),
                                           stored);
        if (got < 0) return fail(std::string("tiff: damaged"));
        const uint32_t cols = std::min(piece_w, p.width - x0);
        if (static_cast<uint64_t>(got) < piece_row_bytes * rows) return fail(std::string("tiff: short strip"));
        for (uint32_t r = 0; r < rows; ++r) {
          unpack(piece.get() + piece_row_bytes * r, piece_samples, p.bps, unpacked.data());
          uint16_t* dst = band.data() + (uint64_t{r} * p.width + x0) * p.spp;
          if (planes) {
            for (uint32_t x = 0; x < cols; ++x) dst[uint64_t{x} * p.spp + plane] = unpacked[x];
          } else {
            std::copy_n(unpacked.data(), uint64_t{cols} * p.spp, dst);
          }
        }
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      samples_to_grey(p, band.data() + uint64_t{r} * p.width * p.spp, grey.data());
      out.row(grey.data());
    }
  }
  return {};
}

}  // namespace

Result<void> decode_tiff(Source& in, GreyRows& out) {
  silence_globally();
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(std::string("tiff: no memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kImageMemoryLimit));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &in, read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc, options.get()));
  if (!tif) return fail(std::string("tiff: not readable"));
  auto picture = describe(tif.get());
  if (!picture) return fail(std::move(picture.error()));
  if (picture->width == 0 || picture->height == 0) {
    out.start(picture->width, picture->height);
    return {};
  }
  if (!picture->tiled && picture->planar == PLANARCONFIG_CONTIG) {
    return read_scanlines(tif.get(), *picture, in.size(), out);
  }
  return read_bands(tif.get(), *picture, in.size(), out);
}

}  // namespace ordalis::image
