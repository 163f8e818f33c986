#pragma once
// What the format decoders share: a buffered reader that never reads past
// the size the file had when opened, the one grey formula, the memory
// limit test, and the process-wide allowance every decode takes its
// share of.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "ops/image/decode.h"
#include "platform/file.h"

namespace ordalis::image {

// Reads one open file front to back through a buffer, or at given offsets.
// The end is the size the open saw: a file that grows meanwhile cannot
// keep a decoder reading.
class Source {
 public:
  explicit Source(platform::RegularFile& file) : file_(file), size_(file.metadata().size) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  uint64_t size() const { return size_; }
  uint64_t tell() const { return pos_; }
  // Moves the read position; a position past the end reads nothing.
  void seek(uint64_t pos) { pos_ = pos; }
  // Up to `n` bytes from the read position; fewer only at the end.
  Result<size_t> read(void* out, size_t n);
  // Up to `n` bytes from `offset`, the read position unchanged.
  Result<size_t> read_at(uint64_t offset, void* out, size_t n);

 private:
  platform::RegularFile& file_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::vector<unsigned char> buffer_;
  uint64_t buffer_at_ = 0;  // file offset of buffer_[0]
};

// How decoded pixels lie in a row.
enum class Layout { kGrey, kGreyAlpha, kRgb, kRgba, kBgr, kBgra };

// The grey value of one 8-bit colour pixel: the weighted sum of R, G and B
// in that order, in single precision, rounded half away from zero and
// clamped to 0..255.
uint8_t grey_of(uint8_t r, uint8_t g, uint8_t b);

// One row of `width` pixels of `layout` to grey.
void row_to_grey(const uint8_t* pixels, Layout layout, size_t width, uint8_t* grey);

// Whether an image of width x height pixels of `bytes_per_pixel` bytes
// fits the memory limit (no overflow for any input).
bool fits_memory_limit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// What one decode holds at once, added up from the header before anything
// big is allocated: every buffer the decoder allocates, its library's own
// where they can be known, and what the rows' receiver keeps. The sums
// saturate, so a crafted size can only come out too big.
class Footprint {
 public:
  Footprint& add(uint64_t bytes);
  Footprint& add(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);
  uint64_t bytes() const { return bytes_; }
  bool fits() const { return bytes_ <= kImageMemoryLimit; }

 private:
  uint64_t bytes_ = 0;
};

// A share of the process-wide allowance for decoding (as much as the
// one-image limit, for all workers together). Waits while other holders
// use too much of it; one lease alone is always granted. A decode takes
// exactly one, for its whole footprint, before it allocates: a thread
// that waits holds nothing, so no two workers can wait for each other.
class MemoryLease {
 public:
  explicit MemoryLease(uint64_t bytes);
  ~MemoryLease();
  MemoryLease(const MemoryLease&) = delete;
  MemoryLease& operator=(const MemoryLease&) = delete;

 private:
  uint64_t bytes_;
};

// A whole grey image for the formats whose rows arrive out of order,
// handed on top to bottom once complete; within its decode's footprint.
// With `blank` what the data never writes reads black: the memory then
// comes zeroed from the system rather than filled, so only the pages a
// decoder writes take room. Without it the decoder writes every pixel.
class GreyCanvas {
 public:
  GreyCanvas(uint64_t width, uint64_t height, bool blank);
  uint8_t* row(uint64_t y) { return pixels_.get() + y * width_; }
  void emit(GreyRows& out) const;

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  uint64_t width_, height_;
  std::unique_ptr<uint8_t, Free> pixels_;
};

// 16-bit samples to 8: the nearest of the 256 levels.
inline uint8_t scale16(uint32_t v) { return static_cast<uint8_t>((v * 255u + 32895u) >> 16); }

Result<void> decode_png(Source& in, GreyRows& out);
Result<void> decode_jpeg(Source& in, GreyRows& out);
Result<void> decode_gif(Source& in, GreyRows& out);
Result<void> decode_webp(Source& in, GreyRows& out);
Result<void> decode_tiff(Source& in, GreyRows& out);
Result<void> decode_bmp(Source& in, GreyRows& out);

}  // namespace ordalis::image
