// WebP through libwebp. The library decodes from the whole file into one
// picture buffer, so both are held, under the shared allowance. An
// animation gives its first frame, composed on its canvas.

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <vector>

#include "ops/image_internal.h"

namespace ordalis::image {

namespace {

struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<void> decode_first_frame(const std::vector<uint8_t>& data, GreyRows& out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(std::string("webp: library"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData input{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&input, &options));
  if (!decoder) return fail(std::string("webp: damaged"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail(std::string("webp: damaged"));
  if (!fits_memory_limit(info.canvas_width, info.canvas_height, 4)) {
    return fail(std::string("webp: over the memory limit"));
  }
  MemoryLease lease(uint64_t{info.canvas_width} * info.canvas_height * 4);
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
  MemoryLease file_lease(in.size());
  std::vector<uint8_t> data(static_cast<size_t>(in.size()));
  auto got = in.read_at(0, data.data(), data.size());
  if (!got || *got != data.size()) return fail(std::string("webp: read failed"));

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(std::string("webp: library"));
  if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) {
    return fail(std::string("webp: damaged"));
  }
  if (config.input.has_animation) return decode_first_frame(data, out);
  const uint32_t width = static_cast<uint32_t>(config.input.width);
  const uint32_t height = static_cast<uint32_t>(config.input.height);
  if (!fits_memory_limit(width, height, config.input.has_alpha ? 4 : 3)) {
    return fail(std::string("webp: over the memory limit"));
  }
  const size_t stride = static_cast<size_t>(width) * 3;
  MemoryLease pixels_lease(uint64_t{stride} * height);
  std::vector<uint8_t> pixels(stride * height);
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = pixels.size();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(std::string("webp: damaged"));
  std::vector<uint8_t> grey(width);
  out.start(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    row_to_grey(pixels.data() + y * stride, Layout::kRgb, width, grey.data());
    out.row(grey.data());
  }
  return {};
}

}  // namespace ordalis::image
