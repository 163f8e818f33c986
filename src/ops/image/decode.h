#pragma once
// Image files decoded to 8-bit grey, row by row. The format is chosen by
// the file's leading bytes before its extension; PNG, JPEG, GIF, WebP,
// TIFF and BMP are decoded whole at full size (no scaling on load, no
// orientation tag applied), with the system's libraries and a BMP reader
// of our own. Rows go to the caller as they are decoded, top to bottom, so
// a big picture never has to be held in full: only the formats that store
// rows out of order (interlaced PNG and GIF, RLE bitmaps) or whose library
// decodes into one buffer (WebP) hold the image. Every decode reckons from
// the header all it will hold and takes that share of one process-wide
// allowance before it allocates, so many workers cannot each hold a huge
// picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace ordalis {

enum class ImageFormat {
  kPng,
  kJpeg,
  kGif,
  kWebp,
  kTiff,
  kDds,
  kBmp,
  kIco,
  kHdr,
  kAvif,
  kOpenExr,
  kQoi,
  kPnm,
  kFarbfeld,
};

// How many leading bytes the signature test looks at.
inline constexpr size_t kImageSniffBytes = 16;

// The most memory one image may need once decoded, reckoned from the
// dimensions and sample layout its header declares; a bigger image fails.
inline constexpr uint64_t kImageMemoryLimit = 536870912;

// The format named by the file's first bytes (up to kImageSniffBytes),
// the signatures tried in a fixed order, the first match winning; nullopt
// when none matches.
std::optional<ImageFormat> sniff_image_format(std::span<const unsigned char> head);

// The format an extension names (already lower-cased, without the dot):
// png, jpg/jpeg, gif, bmp, webp, tif/tiff.
std::optional<ImageFormat> image_format_of_extension(std::string_view lower_ext);

// The extension of a file name (the OS's bytes): the text after its last
// ".", lower-cased with the full Unicode mapping; "" when the name has no
// "." or its only "." is its first character (".png").
std::string lower_extension(std::string_view name);

// The format a file name's extension names, in any letter case.
std::optional<ImageFormat> image_format_of_name(std::string_view name);

// Where the decoded rows go.
class GreyRows {
 public:
  virtual ~GreyRows() = default;
  // The most this receiver holds at once for an image of width x height:
  // part of the decode's share of the allowance.
  virtual uint64_t held_bytes(uint64_t /*width*/, uint64_t /*height*/) const { return 0; }
  // Once, before any row.
  virtual void start(uint64_t width, uint64_t height) = 0;
  // The next row, top to bottom: `width` grey values.
  virtual void row(const uint8_t* grey) = 0;
};

// Decodes the image in `file`, read from its start and never past the size
// its open saw, as `format`, into `out`. Grey samples are kept as stored;
// a colour pixel becomes 0.2126 R + 0.7152 G + 0.0722 B in single
// precision, rounded half away from zero; alpha is ignored; samples wider
// than 8 bits are scaled to 8. Fails (with a short reason, for tests) on
// any decoding error, on a format without a decoder, and past the memory
// limit: the memory of the picture in the layout its header declares, or
// all the decode would hold at once, `out` included. Never throws for a bad
// file; allocation failures may throw.
Result<void> decode_grey_image(platform::RegularFile& file, ImageFormat format, GreyRows& out);

}  // namespace ordalis
