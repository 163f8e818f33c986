// Built with -ffp-contract=off (src/CMakeLists.txt): a fused multiply-add
// would round differently, and the hashes must not depend on the compiler.

#include "ops/similar_hash.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <optional>

namespace ordalis {

namespace {

// One output sample of one axis: its source window and what its weights
// are computed from. The weights are recomputed where they are needed,
// always by the same expression, so no table grows with the image.
struct Window {
  uint64_t left = 0;
  uint64_t right = 0;  // one past the last source index
  float centre_less_half = 0;
  float scale = 1;
  float sum = 1;

  float raw(uint64_t i) const {
    const float t = std::fabs((static_cast<float>(i) - centre_less_half) / scale);
    return t < 1.0f ? 1.0f - t : 0.0f;
  }
  float weight(uint64_t i) const { return raw(i) / sum; }
};

template <size_t N>
std::array<Window, N> axis_windows(uint64_t s) {
  std::array<Window, N> out{};
  const float ratio = static_cast<float>(s) / static_cast<float>(N);
  const float scale = std::max(ratio, 1.0f);
  const int64_t last = static_cast<int64_t>(s) - 1;
  for (size_t o = 0; o < N; ++o) {
    Window& w = out[o];
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const int64_t left = std::clamp(static_cast<int64_t>(std::floor(centre - scale)), int64_t{0}, last);
    const int64_t right =
        std::clamp(static_cast<int64_t>(std::ceil(centre + scale)), left + 1, static_cast<int64_t>(s));
    w.left = static_cast<uint64_t>(left);
    w.right = static_cast<uint64_t>(right);
    w.centre_less_half = centre - 0.5f;
    w.scale = scale;
    float sum = 0.0f;
    for (uint64_t i = w.left; i < w.right; ++i) sum += w.raw(i);
    w.sum = sum;
  }
  return out;
}

uint8_t final_value(float v) {
  const float clamped = std::clamp(v, 0.0f, 255.0f);
  return static_cast<uint8_t>(std::round(clamped));
}

}  // namespace

struct ThumbnailBuilder::State {
  uint64_t width = 0;
  uint64_t height = 0;
  bool started = false;
  uint64_t next_row = 0;
  std::array<Window, kThumbHeight> rows{};
  std::array<Window, kThumbWidth> columns{};
  Thumbnail out{};

  // Taller than the thumbnail: running sums of the output rows whose
  // window holds the current source row.
  std::array<std::vector<float>, kThumbHeight> sums;
  std::vector<std::vector<float>> spare;
  // Shorter: the few source rows themselves, resized at the end.
  std::vector<uint8_t> held;

  bool streams() const { return height >= kThumbHeight; }

  void finish_row(size_t o, const float* line) {
    for (size_t c = 0; c < kThumbWidth; ++c) {
      const Window& w = columns[c];
      float t = 0.0f;
      for (uint64_t x = w.left; x < w.right; ++x) t += line[x] * w.weight(x);
      out[o * kThumbWidth + c] = final_value(t);
    }
  }

  void add(const uint8_t* grey) {
    const uint64_t y = next_row++;
    for (size_t o = 0; o < kThumbHeight; ++o) {
      const Window& w = rows[o];
      if (y < w.left || y >= w.right) continue;
      std::vector<float>& sum = sums[o];
      if (y == w.left) {
        if (!spare.empty()) {
          sum = std::move(spare.back());
          spare.pop_back();
          std::fill(sum.begin(), sum.end(), 0.0f);
        } else {
          sum.assign(width, 0.0f);
        }
      }
      const float k = w.weight(y);
      float* s = sum.data();
      for (uint64_t x = 0; x < width; ++x) s[x] += static_cast<float>(grey[x]) * k;
      if (y + 1 == w.right) {
        finish_row(o, s);
        spare.push_back(std::move(sum));
        sum = {};
      }
    }
  }

  // The short image's vertical sums, made column by column as the
  // horizontal pass asks for them: the same operations in the same order
  // as the streamed pass, without a row of sums per output row.
  void finish_held() {
    for (size_t o = 0; o < kThumbHeight; ++o) {
      const Window& vw = rows[o];
      const auto vertical = [&](uint64_t x) {
        float s = 0.0f;
        for (uint64_t y = vw.left; y < vw.right; ++y) s += static_cast<float>(held[y * width + x]) * vw.weight(y);
        return s;
      };
      for (size_t c = 0; c < kThumbWidth; ++c) {
        const Window& w = columns[c];
        float t = 0.0f;
        for (uint64_t x = w.left; x < w.right; ++x) t += vertical(x) * w.weight(x);
        out[o * kThumbWidth + c] = final_value(t);
      }
    }
  }
};

ThumbnailBuilder::ThumbnailBuilder() : state_(std::make_unique<State>()) {}
ThumbnailBuilder::~ThumbnailBuilder() = default;

void ThumbnailBuilder::start(uint64_t width, uint64_t height) {
  State& s = *state_;
  s.width = width;
  s.height = height;
  s.started = true;
  s.next_row = 0;
  s.out.fill(0);
  if (width == 0 || height == 0) return;
  s.rows = axis_windows<kThumbHeight>(height);
  s.columns = axis_windows<kThumbWidth>(width);
  if (!s.streams()) s.held.reserve(width * height);
}

uint64_t ThumbnailBuilder::held_bytes(uint64_t width, uint64_t height) const {
  // Up to four rows of sums (an axis window spans about two output
  // spacings), or the short image itself.
  if (height >= kThumbHeight) return 4 * width * sizeof(float);
  return width * height;
}

void ThumbnailBuilder::row(const uint8_t* grey) {
  State& s = *state_;
  if (!s.started || s.width == 0 || s.next_row >= s.height) return;
  if (s.streams()) {
    s.add(grey);
  } else {
    s.held.insert(s.held.end(), grey, grey + s.width);
    ++s.next_row;
  }
}

Result<Thumbnail> ThumbnailBuilder::finish() {
  State& s = *state_;
  if (!s.started) return fail(std::string("no image"));
  if (s.width == 0 || s.height == 0) return s.out;
  if (s.next_row != s.height) return fail(std::string("rows missing"));
  if (!s.streams()) s.finish_held();
  return s.out;
}

Thumbnail thumbnail_of(const uint8_t* pixels, uint64_t width, uint64_t height) {
  ThumbnailBuilder b;
  b.start(width, height);
  for (uint64_t y = 0; y < height && width > 0; ++y) b.row(pixels + y * width);
  return *b.finish();
}

uint64_t dhash_of_thumbnail(const Thumbnail& t) {
  uint64_t hash = 0;
  for (size_t r = 0; r < kThumbHeight; ++r) {
    for (size_t c = 0; c + 1 < kThumbWidth; ++c) {
      if (t[r * kThumbWidth + c] > t[r * kThumbWidth + c + 1]) hash |= uint64_t{1} << (8 * r + c);
    }
  }
  return hash;
}

Result<uint64_t> dhash_image_file(platform::RegularFile& file, std::string_view name) {
  // Whatever a decoder or an allocation throws ends with this image, never
  // with the worker that decodes it.
  try {
    unsigned char head[kImageSniffBytes];
    auto got = file.read_at(0, reinterpret_cast<char*>(head), sizeof head);
    if (!got) return fail(std::move(got.error()));
    std::optional<ImageFormat> format = sniff_image_format({head, *got});
    if (!format) format = image_format_of_name(name);
    if (!format) return fail(std::string("unknown format"));
    ThumbnailBuilder thumb;
    if (auto decoded = decode_grey_image(file, *format, thumb); !decoded) return fail(std::move(decoded.error()));
    auto t = thumb.finish();
    if (!t) return fail(std::move(t.error()));
    return dhash_of_thumbnail(*t);
  } catch (const std::bad_alloc&) {
    return fail(std::string("out of memory"));
  } catch (...) {
    return fail(std::string("decoder failure"));
  }
}

Result<uint64_t> dhash_image(const std::string& path) {
  auto file = platform::RegularFile::open(path);
  if (!file) return fail(std::move(file.error()));
  const std::string_view name = platform::last_component(path).value_or(std::string_view(path));
  return dhash_image_file(*file, name);
}

}  // namespace ordalis
