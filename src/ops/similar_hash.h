#pragma once
// The difference hash of one image: its 8-bit grey picture resized to a
// 9 x 8 thumbnail with the triangle filter, each bit telling whether a
// thumbnail value is greater than its right neighbour. The arithmetic is
// fixed (single precision, fixed summation order), so the same pixels
// give the same hash on every machine and from every format.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/image/decode.h"
#include "platform/file.h"

namespace ordalis {

inline constexpr size_t kThumbWidth = 9;
inline constexpr size_t kThumbHeight = 8;

// Row after row, kThumbWidth values each.
using Thumbnail = std::array<uint8_t, kThumbWidth * kThumbHeight>;

// Resizes a grey image to the thumbnail as its rows stream in: first the
// rows (the height becomes 8), then the columns (the width becomes 9),
// in single precision with nothing rounded between the passes; the final
// values clamped to 0..255 and rounded half away from zero. Along an axis
// of s samples resized to d, ratio = s / d, scale = max(ratio, 1); output
// o is centred at (o + 0.5) * ratio and takes the sources from
// floor(centre - scale) to ceil(centre + scale) (clamped to the axis, at
// least one), source i weighing 1 - |i + 0.5 - centre| / scale (0 when
// not positive), the weights divided by their sum and the taps summed in
// ascending source order. Only a few rows of running sums are held
// (one row of floats per output row in reach of the current source row),
// never the picture. An image without pixels gives zeros.
class ThumbnailBuilder final : public GreyRows {
 public:
  ThumbnailBuilder();
  ~ThumbnailBuilder() override;
  uint64_t held_bytes(uint64_t width, uint64_t height) const override;
  void start(uint64_t width, uint64_t height) override;
  void row(const uint8_t* grey) override;
  // The thumbnail, once every row has come; fails when rows are missing.
  Result<Thumbnail> finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The thumbnail of a whole grey image held in memory (`pixels` row after
// row): for tests and small pictures.
Thumbnail thumbnail_of(const uint8_t* pixels, uint64_t width, uint64_t height);

// Bit 8 r + c (bit 0 the least significant) is set when the value at row
// r, column c is greater than the one at column c + 1.
uint64_t dhash_of_thumbnail(const Thumbnail& thumb);

// The Hamming distance of two hashes, 0 to 64.
inline uint32_t hash_distance(uint64_t a, uint64_t b) { return static_cast<uint32_t>(__builtin_popcountll(a ^ b)); }

// The hash of the image in an open file: the format from its first 16
// bytes, else from the extension of `name` (any letter case). Fails when
// the file cannot be read, names no format with a decoder, or does not
// decode.
Result<uint64_t> dhash_image_file(platform::RegularFile& file, std::string_view name);

// The same for a path (a link at the path is not followed).
Result<uint64_t> dhash_image(const std::string& path);

}  // namespace ordalis
