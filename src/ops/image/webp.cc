// WebP through libwebp. The library decodes from the whole file into one
// picture buffer, so both are held, and a lossless picture passes through
// a buffer of the library's own as well. An animation gives its first
// frame, composed on its canvas. All of it is reckoned from the header and
// leased before the file is read.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

// Enough of a file's start for the features of a picture whose image chunk
// comes early, as it does but behind big chunks (a colour profile) of a
// VP8X file.
constexpr size_t kHeadBytes = 64 * 1024;

// libwebp's lossless decoder keeps the whole picture in 32-bit pixels,
// and rows more for its cache and the row above.
constexpr uint64_t kLosslessPixelBytes = 4;
constexpr uint64_t kLosslessExtraRows = 17;
// The lossy decoder keeps a row of macroblocks (samples, modes and
// coefficients): about this much a column.
constexpr uint64_t kLossyColumnBytes = 256;

enum class Coding { kUnknown, kLossy, kLossless };

struct Features {
  uint32_t width = 0, height = 0;
  bool alpha = false, animated = false;
  Coding coding = Coding::kUnknown;
};

uint32_t le24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }

// From the head of the file, or, for a VP8X file whose image chunk lies
// beyond it, from its canvas (the coding then unknown).
Result<Features> read_features(Source& in) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(in.size(), kHeadBytes)));
  auto got = in.read_at(0, head.data(), head.size());
  if (!got || *got != head.size()) return fail(std::string("webp: read failed"));
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &f);
  if (status == VP8_STATUS_OK) {
    return Features{static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height), f.has_alpha != 0,
                    f.has_animation != 0,
                    f.format == 1   ? Coding::kLossy
                    : f.format == 2 ? Coding::kLossless
                                    : Coding::kUnknown};
  }
  constexpr size_t kVp8xEnd = 30;
  if (status == VP8_STATUS_NOT_ENOUGH_DATA && head.size() < in.size() && head.size() >= kVp8xEnd &&
      std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
    const uint8_t flags = head[20];
    return Features{1 + le24(head.data() + 24), 1 + le24(head.data() + 27), (flags & 0x10) != 0, (flags & 0x02) != 0,
                    Coding::kUnknown};
  }
  return fail(std::string("webp: damaged"));
}

// What the library holds to decode a picture of this size into memory of
// ours; an unknown coding counts as lossless, the bigger.
uint64_t library_bytes(Coding coding, uint64_t width, uint64_t height) {
  if (coding == Coding::kLossy) return Footprint().add(width, kLossyColumnBytes, 1).bytes();
  return Footprint().add(width, height + kLosslessExtraRows, kLosslessPixelBytes).bytes();
}

struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<void> decode_first_frame(const uint8_t* data, size_t size, GreyRows& out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(std::string("webp: library"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData input{data, size};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&input, &options));
  if (!decoder) return fail(std::string("webp: damaged"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail(std::string("webp: damaged"));
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return fail(std::string("webp: damaged"));
  std::vector<uint8_t> grey(info.canvas_width);
  out.start(info.canvas_width, info.canvas_height);
  for (uint32_t y = 0; y < info.canvas_height; ++y) {
    row_to_grey(canvas + static_cast<size_t>(y) * info.canvas_width * 4, Layout::kRgba, info.canvas_width, grey.data());
    out.row(grey.data());
  }
  return {};
}

}  // namespace

Result<void> decode_webp(Source& in, GreyRows& out) {
  // A RIFF chunk's size is 32 bits: no WebP file is larger.
  if (in.size() > (uint64_t{1} << 32) + 8) return fail(std::string("webp: too large"));
  auto features = read_features(in);
  if (!features) return fail(std::move(features.error()));
  const uint64_t width = features->width, height = features->height;
  Footprint need;
  need.add(in.size()).add(width).add(out.held_bytes(width, height));
  if (features->animated) {
    // The canvas, and the decoder's copy of it for the next frame's
    // disposal, both before the library allocates them.
    if (!fits_memory_limit(width, height, 4)) return fail(std::string("webp: over the memory limit"));
    need.add(width, height, 4).add(width, height, 4).add(library_bytes(Coding::kUnknown, width, height));
  } else {
    if (!fits_memory_limit(width, height, features->alpha ? 4 : 3)) {
      return fail(std::string("webp: over the memory limit"));
    }
    need.add(width, height, 3).add(library_bytes(features->coding, width, height));
  }
  if (!need.fits()) return fail(std::string("webp: over the memory limit"));
  MemoryLease lease(need.bytes());

  const size_t size = static_cast<size_t>(in.size());
  const auto data = std::make_unique_for_overwrite<uint8_t[]>(size);
  auto got = in.read_at(0, data.get(), size);
  if (!got || *got != size) return fail(std::string("webp: read failed"));
  if (features->animated) return decode_first_frame(data.get(), size, out);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(std::string("webp: library"));
  // The whole file may tell otherwise than its head did: what was leased
  // for is what is decoded.
  if (WebPGetFeatures(data.get(), size, &config.input) != VP8_STATUS_OK || config.input.has_animation ||
      static_cast<uint64_t>(config.input.width) != width || static_cast<uint64_t>(config.input.height) != height) {
    return fail(std::string("webp: damaged"));
  }
  const size_t stride = static_cast<size_t>(width) * 3;
  const auto pixels = std::make_unique_for_overwrite<uint8_t[]>(stride * height);
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = stride * height;
  const VP8StatusCode status = WebPDecode(data.get(), size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(std::string("webp: damaged"));
  std::vector<uint8_t> grey(width);
  out.start(width, height);
  for (uint64_t y = 0; y < height; ++y) {
    row_to_grey(pixels.get() + y * stride, Layout::kRgb, width, grey.data());
    out.row(grey.data());
  }
  return {};
}

}  // namespace ordalis::image
