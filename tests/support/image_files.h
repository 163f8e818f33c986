#pragma once
// Pictures written at test time in every format the image tools read,
// with the system's encoders (BMP by hand): one picture in many encodings,
// to show that each decoder yields the same pixels.

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ops/image/internal.h"
#include "ops/similar_hash.h"
#include "platform/walk/walk.h"

namespace ordalis::testing {

// 8-bit RGB, row after row, top row first.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* at(uint32_t x, uint32_t y) const { return rgb.data() + (size_t{y} * width + x) * 3; }
  Picture flipped() const {
    Picture p = *this;
    for (uint32_t y = 0; y < height; ++y) {
      std::copy_n(at(0, height - 1 - y), size_t{width} * 3, p.rgb.data() + size_t{y} * width * 3);
    }
    return p;
  }
};

// A picture of 8 x 8 blocks, each one of at most 256 colours, chosen so
// that its hash has many bits and a picture upside down hashes otherwise.
inline Picture block_picture(uint32_t width = 64, uint32_t height = 64, uint32_t seed = 1) {
  Picture p{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = (x / 8) * 73856093u ^ (y / 8) * 19349663u ^ seed * 83492791u;
      v ^= v >> 13;
      v *= 0x5bd1e995u;
      v ^= v >> 15;
      uint8_t* px = p.rgb.data() + (size_t{y} * width + x) * 3;
      // 8 x 8 x 4 colours.
      px[0] = static_cast<uint8_t>((v & 7) * 36);
      px[1] = static_cast<uint8_t>(((v >> 3) & 7) * 36);
      px[2] = static_cast<uint8_t>(((v >> 6) & 3) * 85);
    }
  }
  return p;
}

// A grey picture (r = g = b) from grey values.
inline Picture grey_picture(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey) {
  Picture p{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  for (size_t i = 0; i < grey.size(); ++i) p.rgb[3 * i] = p.rgb[3 * i + 1] = p.rgb[3 * i + 2] = grey[i];
  return p;
}

// A 9 x 8 grey picture (taken without resizing) whose difference hash is
// `hash`.
inline Picture picture_with_hash(uint64_t hash) {
  std::vector<uint8_t> grey(72);
  for (int r = 0; r < 8; ++r) {
    int v = 128;
    for (int c = 0; c < 9; ++c) {
      grey[static_cast<size_t>(r * 9 + c)] = static_cast<uint8_t>(v);
      if (c < 8) v += ((hash >> (8 * r + c)) & 1) ? -10 : 10;
    }
  }
  return grey_picture(9, 8, grey);
}

// The grey values of a picture by the one formula.
inline std::vector<uint8_t> grey_of_picture(const Picture& p) {
  std::vector<uint8_t> g(size_t{p.width} * p.height);
  for (size_t i = 0; i < g.size(); ++i) g[i] = image::grey_of(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]);
  return g;
}

// The hash of a picture decoded without loss.
inline uint64_t expected_hash(const Picture& p) {
  return dhash_of_thumbnail(thumbnail_of(grey_of_picture(p).data(), p.width, p.height));
}

// The checksum of a PNG chunk.
inline uint32_t png_crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct PngOptions {
  bool grey = false;  // write the red samples as a grey picture
  bool interlaced = false;
  int depth = 8;  // 8 or 16
  bool palette = false;
  size_t pad_to = 0;  // a text chunk makes the file at least this long
};

inline std::string png_bytes(const Picture& p, PngOptions o = {}) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write");
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep d, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  const int color = o.palette ? PNG_COLOR_TYPE_PALETTE : o.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, p.width, p.height, o.depth, color, o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, uint8_t> index;
  std::vector<png_color> colours;
  if (o.palette) {
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
      auto key = std::make_tuple(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]);
      if (index.emplace(key, static_cast<uint8_t>(colours.size())).second) {
        colours.push_back({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
      }
    }
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  std::string filler;
  png_text text{};
  if (o.pad_to > 0) {
    filler.assign(o.pad_to, 'x');
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = filler.data();
    text.text_length = filler.size();
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  if (o.depth == 16) png_set_swap(png);  // rows below are written little-endian
  const int channels = (o.grey || o.palette) ? 1 : 3;
  const size_t sample = o.depth == 16 ? 2 : 1;
  std::vector<uint8_t> rows(size_t{p.width} * p.height * channels * sample);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      for (int c = 0; c < channels; ++c) {
        const uint8_t v = o.palette ? index.at(std::make_tuple(px[0], px[1], px[2])) : px[c];
        uint8_t* d = rows.data() + ((size_t{y} * p.width + x) * channels + c) * sample;
        if (sample == 2) {
          const uint16_t wide = static_cast<uint16_t>(v * 257);
          d[0] = static_cast<uint8_t>(wide & 0xFF);
          d[1] = static_cast<uint8_t>(wide >> 8);
        } else {
          d[0] = v;
        }
      }
    }
  }
  std::vector<png_bytep> row_pointers(p.height);
  for (uint32_t y = 0; y < p.height; ++y) row_pointers[y] = rows.data() + size_t{y} * p.width * channels * sample;
  png_write_image(png, row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct BmpOptions {
  int bpp = 24;  // 8 (palette), 24 or 32
  bool top_down = false;
  bool rle8 = false;  // with bpp 8
};

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string bmp_bytes(const Picture& p, BmpOptions o = {}) {
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, uint8_t> index;
  std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
  if (o.bpp == 8) {
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
      auto key = std::make_tuple(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]);
      if (index.emplace(key, static_cast<uint8_t>(colours.size())).second) colours.push_back(key);
    }
  }
  std::string pixels;
  const uint32_t stride = (p.width * static_cast<uint32_t>(o.bpp) + 31) / 32 * 4;
  for (uint32_t k = 0; k < p.height; ++k) {
    const uint32_t y = o.top_down ? k : p.height - 1 - k;
    std::string row;
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      if (o.bpp == 8) {
        row.push_back(static_cast<char>(index.at(std::make_tuple(px[0], px[1], px[2]))));
      } else {
        row.push_back(static_cast<char>(px[2]));
        row.push_back(static_cast<char>(px[1]));
        row.push_back(static_cast<char>(px[0]));
        if (o.bpp == 32) row.push_back('\x7f');
      }
    }
    if (o.rle8) {
      // Runs of up to 255 equal pixels, then the end of the row.
      for (size_t i = 0; i < row.size();) {
        size_t j = i;
        while (j < row.size() && j - i < 255 && row[j] == row[i]) ++j;
        pixels.push_back(static_cast<char>(j - i));
        pixels.push_back(row[i]);
        i = j;
      }
      pixels.append("\0\0", 2);
    } else {
      row.resize(stride, '\0');
      pixels += row;
    }
  }
  if (o.rle8) pixels.append("\0\1", 2);
  const uint32_t palette_bytes = static_cast<uint32_t>(colours.size()) * 4;
  const uint32_t offset = 14 + 40 + palette_bytes;
  std::string s = "BM";
  put32(s, offset + static_cast<uint32_t>(pixels.size()));
  put32(s, 0);
  put32(s, offset);
  put32(s, 40);
  put32(s, p.width);
  put32(s, o.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(p.height)) : p.height);
  put16(s, 1);
  put16(s, static_cast<uint32_t>(o.bpp));
  put32(s, o.rle8 ? 1 : 0);
  put32(s, static_cast<uint32_t>(pixels.size()));
  put32(s, 2835);
  put32(s, 2835);
  put32(s, static_cast<uint32_t>(colours.size()));
  put32(s, 0);
  for (const auto& [r, g, b] : colours) {
    s.push_back(static_cast<char>(b));
    s.push_back(static_cast<char>(g));
    s.push_back(static_cast<char>(r));
    s.push_back('\0');
  }
  return s + pixels;
}

inline std::string gif_bytes(const Picture& p, bool interlaced = false) {
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, uint8_t> index;
  std::vector<GifColorType> colours;
  for (size_t i = 0; i < p.rgb.size(); i += 3) {
    auto key = std::make_tuple(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]);
    if (index.emplace(key, static_cast<uint8_t>(colours.size())).second) {
      colours.push_back({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
    }
  }
  colours.resize(256, GifColorType{0, 0, 0});
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* d, int n) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
        return n;
      },
      &error);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), interlaced, nullptr);
  std::vector<GifPixelType> line(p.width);
  const auto put_row = [&](uint32_t y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      line[x] = index.at(std::make_tuple(px[0], px[1], px[2]));
    }
    EGifPutLine(gif, line.data(), static_cast<int>(p.width));
  };
  if (interlaced) {
    const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (uint32_t y = start[pass]; y < p.height; y += step[pass]) put_row(y);
    }
  } else {
    for (uint32_t y = 0; y < p.height; ++y) put_row(y);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

inline std::string webp_lossless_bytes(const Picture& p) {
  uint8_t* data = nullptr;
  const size_t n = WebPEncodeLosslessRGB(p.rgb.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                                         static_cast<int>(p.width * 3), &data);
  std::string out(reinterpret_cast<char*>(data), n);
  WebPFree(data);
  return out;
}

struct TiffOptions {
  uint16_t orientation = ORIENTATION_TOPLEFT;  // the tag only: rows stay as given
  bool tiled = false;
  bool planes = false;
  bool grey = false;
};

// libtiff writes to a file; this answers its bytes.
inline std::string tiff_bytes(const Picture& p, const std::string& scratch_path, TiffOptions o = {}) {
  TIFF* tif = TIFFOpen(scratch_path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("tiff open");
  const uint16_t spp = o.grey ? 1 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
  const auto sample = [&](uint32_t x, uint32_t y, uint16_t s) { return p.at(x, y)[s]; };
  if (o.tiled) {
    const uint32_t tw = 16, th = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    const uint16_t planes = o.planes ? spp : 1;
    const uint16_t per_pixel = o.planes ? 1 : spp;
    std::vector<uint8_t> tile(size_t{tw} * th * per_pixel);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y0 = 0; y0 < p.height; y0 += th) {
        for (uint32_t x0 = 0; x0 < p.width; x0 += tw) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t y = 0; y < th && y0 + y < p.height; ++y) {
            for (uint32_t x = 0; x < tw && x0 + x < p.width; ++x) {
              for (uint16_t s = 0; s < per_pixel; ++s) {
                tile[(size_t{y} * tw + x) * per_pixel + s] = sample(x0 + x, y0 + y, o.planes ? plane : s);
              }
            }
          }
          TIFFWriteTile(tif, tile.data(), x0, y0, 0, plane);
        }
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    const uint16_t planes = o.planes ? spp : 1;
    const uint16_t per_pixel = o.planes ? 1 : spp;
    std::vector<uint8_t> line(size_t{p.width} * per_pixel);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
          for (uint16_t s = 0; s < per_pixel; ++s) line[size_t{x} * per_pixel + s] = sample(x, y, o.planes ? plane : s);
        }
        TIFFWriteScanline(tif, line.data(), y, plane);
      }
    }
  }
  TIFFClose(tif);
  std::ifstream in(scratch_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string jpeg_bytes(const Picture& p, int quality = 90, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.at(0, c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

// Bytes after the end of a picture, which its decoder never reads: makes
// a small picture big enough for the finder.
inline std::string padded(std::string bytes, size_t at_least) {
  if (bytes.size() < at_least) bytes.resize(at_least, '\0');
  return bytes;
}

// Of `names`, the one the walk below `root` meets first ("" when none):
// the reference picture of a group depends on the listing order, which a
// test learns from the walker itself.
inline std::string first_met(const std::string& root, const std::set<std::string>& names) {
  std::string first;
  platform::walk_tree(root, {}, [&](const platform::WalkEntry& e) {
    if (!names.count(std::string(e.name))) return platform::WalkControl::kContinue;
    first = e.name;
    return platform::WalkControl::kStop;
  });
  return first;
}

// "p<i>.png". (Built in steps: "p" + std::to_string(i) trips a false
// -Wrestrict of g++ 12.)
inline std::string numbered(int i) {
  std::string name = "p";
  name += std::to_string(i);
  name += ".png";
  return name;
}

}  // namespace ordalis::testing
