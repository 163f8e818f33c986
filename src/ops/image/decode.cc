#include "ops/image/decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/text.h"
#include "ops/image/internal.h"

namespace ordalis {

namespace {

bool starts_with(std::span<const unsigned char> head, std::string_view prefix, size_t at = 0) {
  if (head.size() < at + prefix.size()) return false;
  return std::memcmp(head.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const unsigned char> head) {
  using F = ImageFormat;
  using namespace std::string_view_literals;
  // First match wins: the order is part of the rule.
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return F::kPng;
  if (starts_with(head, "\xff\xd8\xff"sv)) return F::kJpeg;
  if (starts_with(head, "GIF89a"sv) || starts_with(head, "GIF87a"sv)) return F::kGif;
  if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return F::kWebp;
  if (starts_with(head, "MM\x00\x2a"sv) || starts_with(head, "II\x2a\x00"sv)) return F::kTiff;
  if (starts_with(head, "DDS "sv)) return F::kDds;
  if (starts_with(head, "BM"sv)) return F::kBmp;
  if (starts_with(head, "\x00\x00\x01\x00"sv)) return F::kIco;
  if (starts_with(head, "#?RADIANCE"sv)) return F::kHdr;
  if (starts_with(head, "\x00\x00"sv) && starts_with(head, "ftypavif"sv, 4)) return F::kAvif;
  if (starts_with(head, "\x76\x2f\x31\x01"sv)) return F::kOpenExr;
  if (starts_with(head, "qoif"sv)) return F::kQoi;
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return F::kPnm;
  if (starts_with(head, "farbfeld"sv)) return F::kFarbfeld;
  return std::nullopt;
}

std::optional<ImageFormat> image_format_of_extension(std::string_view ext) {
  using F = ImageFormat;
  if (ext == "png") return F::kPng;
  if (ext == "jpg" || ext == "jpeg") return F::kJpeg;
  if (ext == "gif") return F::kGif;
  if (ext == "bmp") return F::kBmp;
  if (ext == "webp") return F::kWebp;
  if (ext == "tif" || ext == "tiff") return F::kTiff;
  return std::nullopt;
}

std::string lower_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  // A "." byte is a "." character whatever surrounds it, so the bytes
  // after it are the converted name's extension.
  if (std::all_of(ext.begin(), ext.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(ext);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return to_lower_full(lossy_utf8(ext));
}

std::optional<ImageFormat> image_format_of_name(std::string_view name) {
  return image_format_of_extension(lower_extension(name));
}

Result<void> decode_grey_image(platform::RegularFile& file, ImageFormat format, GreyRows& out) {
  image::Source in(file);
  switch (format) {
    case ImageFormat::kPng: return image::decode_png(in, out);
    case ImageFormat::kJpeg: return image::decode_jpeg(in, out);
    case ImageFormat::kGif: return image::decode_gif(in, out);
    case ImageFormat::kWebp: return image::decode_webp(in, out);
    case ImageFormat::kTiff: return image::decode_tiff(in, out);
    case ImageFormat::kBmp: return image::decode_bmp(in, out);
    default: return fail(std::string("no decoder for this format"));
  }
}

namespace image {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

Result<size_t> Source::read(void* out, size_t n) {
  auto* dst = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < n && pos_ < size_) {
    if (pos_ >= buffer_at_ && pos_ < buffer_at_ + buffer_.size()) {
      const size_t offset = static_cast<size_t>(pos_ - buffer_at_);
      const size_t take = std::min(n - done, buffer_.size() - offset);
      std::memcpy(dst + done, buffer_.data() + offset, take);
      done += take;
      pos_ += take;
      continue;
    }
    // A large read goes straight to the caller's memory.
    if (n - done >= kBufferBytes) {
      auto got = read_at(pos_, dst + done, n - done);
      if (!got) return fail(std::move(got.error()));
      done += *got;
      pos_ += *got;
      break;
    }
    buffer_.resize(kBufferBytes);
    auto got = read_at(pos_, buffer_.data(), kBufferBytes);
    if (!got) {
      buffer_.clear();
      return fail(std::move(got.error()));
    }
    buffer_.resize(*got);
    buffer_at_ = pos_;
    if (*got == 0) break;
  }
  return done;
}

Result<size_t> Source::read_at(uint64_t offset, void* out, size_t n) {
  if (offset >= size_) return size_t{0};
  const uint64_t room = size_ - offset;
  if (n > room) n = static_cast<size_t>(room);
  return file_.read_at(offset, static_cast<char*>(out), n);
}

namespace {

// The formula on whole rows, written so that the compiler turns it into
// vector code (a pixel at a time took as long as the decoding), and built
// for AVX2 as well where the processor has it; both do the same
// single-precision operations. Rounding is done without roundf: the sum is
// never negative and far below 2^23, so its whole part and the rest are
// exact.
//
// ThreadSanitizer cannot run the clones' resolvers: they run while the
// program is being loaded, before its runtime is up, so that build takes
// the plain loop alone.
#if defined(__SANITIZE_THREAD__)
#define ORDALIS_GREY_CLONES
#else
#define ORDALIS_GREY_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

template <size_t Step, size_t R, size_t G, size_t B>
[[gnu::always_inline]] inline void colour_to_grey(const uint8_t* p, size_t n, uint8_t* grey) {
  for (size_t i = 0; i < n; ++i) {
    const float sum = 0.2126f * static_cast<float>(p[Step * i + R]) + 0.7152f * static_cast<float>(p[Step * i + G]) +
                      0.0722f * static_cast<float>(p[Step * i + B]);
    const int whole = static_cast<int>(sum);
    const int rounded = whole + (sum - static_cast<float>(whole) >= 0.5f ? 1 : 0);
    grey[i] = static_cast<uint8_t>(rounded > 255 ? 255 : rounded);
  }
}

ORDALIS_GREY_CLONES void rgb_to_grey(const uint8_t* p, size_t n, uint8_t* grey) {
  colour_to_grey<3, 0, 1, 2>(p, n, grey);
}
ORDALIS_GREY_CLONES void rgba_to_grey(const uint8_t* p, size_t n, uint8_t* grey) {
  colour_to_grey<4, 0, 1, 2>(p, n, grey);
}
ORDALIS_GREY_CLONES void bgr_to_grey(const uint8_t* p, size_t n, uint8_t* grey) {
  colour_to_grey<3, 2, 1, 0>(p, n, grey);
}
ORDALIS_GREY_CLONES void bgra_to_grey(const uint8_t* p, size_t n, uint8_t* grey) {
  colour_to_grey<4, 2, 1, 0>(p, n, grey);
}

}  // namespace

uint8_t grey_of(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t pixel[3] = {r, g, b};
  uint8_t out;
  colour_to_grey<3, 0, 1, 2>(pixel, 1, &out);
  return out;
}

void row_to_grey(const uint8_t* p, Layout layout, size_t width, uint8_t* grey) {
  switch (layout) {
    case Layout::kGrey: std::memcpy(grey, p, width); return;
    case Layout::kGreyAlpha:
      for (size_t x = 0; x < width; ++x) grey[x] = p[2 * x];
      return;
    case Layout::kRgb: rgb_to_grey(p, width, grey); return;
    case Layout::kRgba: rgba_to_grey(p, width, grey); return;
    case Layout::kBgr: bgr_to_grey(p, width, grey); return;
    case Layout::kBgra: bgra_to_grey(p, width, grey); return;
  }
}

bool fits_memory_limit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return true;
  if (bytes_per_pixel == 0) bytes_per_pixel = 1;
  if (width > kImageMemoryLimit / bytes_per_pixel) return false;
  return height <= kImageMemoryLimit / (width * bytes_per_pixel);
}

namespace {

struct Allowance {
  std::mutex mutex;
  std::condition_variable freed;
  uint64_t used = 0;
};

// Never destroyed: a worker may still give its lease back at exit.
Allowance& allowance() {
  static Allowance* a = new Allowance;
  return *a;
}

}  // namespace

MemoryLease::MemoryLease(uint64_t bytes) : bytes_(bytes) {
  Allowance& a = allowance();
  std::unique_lock lock(a.mutex);
  a.freed.wait(lock, [&] { return a.used == 0 || a.used + bytes_ <= kImageMemoryLimit; });
  a.used += bytes_;
}

MemoryLease::~MemoryLease() {
  Allowance& a = allowance();
  {
    std::lock_guard lock(a.mutex);
    a.used -= bytes_;
  }
  a.freed.notify_all();
}

Footprint& Footprint::add(uint64_t bytes) {
  if (__builtin_add_overflow(bytes_, bytes, &bytes_)) bytes_ = UINT64_MAX;
  return *this;
}

Footprint& Footprint::add(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
  uint64_t pixels, bytes;
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes)) {
    bytes = UINT64_MAX;
  }
  return add(bytes);
}

void GreyCanvas::Free::operator()(uint8_t* p) const { std::free(p); }

GreyCanvas::GreyCanvas(uint64_t width, uint64_t height, bool blank) : width_(width), height_(height) {
  const size_t bytes = static_cast<size_t>(width * height);
  pixels_.reset(
      static_cast<uint8_t*>(blank ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes)));
  if (!pixels_) throw std::bad_alloc();
}

void GreyCanvas::emit(GreyRows& out) const {
  for (uint64_t y = 0; y < height_; ++y) out.row(pixels_.get() + y * width_);
}

}  // namespace image

}  // namespace ordalis
