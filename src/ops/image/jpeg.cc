// JPEG through libjpeg(-turbo), decoded whole at full size: no DCT
// scaling, no decoding straight to grey, since each of those changes the
// pixels. libjpeg's own error exit ends the process, so ours longjmps back
// to the one function that calls the library; that function holds no
// object with a destructor, and everything it needs lives in `Jpeg`.

#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>

#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

#include "ops/image/internal.h"

namespace ordalis::image {

namespace {

constexpr size_t kInputBytes = 64 * 1024;
// The row groups of samples libjpeg keeps for each component at most:
// its main buffer with the context rows of the smoothing upsampler, and
// the upsampler's own.
constexpr uint64_t kLibraryRowGroups = 4;

struct Jpeg {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf jump{};
  bool created = false;
  Source* in = nullptr;
  GreyRows* out = nullptr;
  std::vector<JOCTET> input = std::vector<JOCTET>(kInputBytes);
  bool truncated = false;
  bool read_failed = false;
  const char* problem = nullptr;
  std::unique_ptr<uint8_t[]> pixels;
  std::vector<uint8_t> grey;
  std::optional<MemoryLease> lease;

  ~Jpeg() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

Jpeg& of(j_common_ptr c) { return *static_cast<Jpeg*>(c->client_data); }

[[noreturn]] void on_error_exit(j_common_ptr c) { std::longjmp(of(c).jump, 1); }
// Warnings (extraneous bytes, a restart marker out of place) leave a
// picture most viewers show: they are not failures.
void on_message(j_common_ptr, int) {}
void on_output(j_common_ptr) {}

void init_source(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr d) {
  Jpeg& j = of(reinterpret_cast<j_common_ptr>(d));
  size_t n = 0;
  {
    auto got = j.in->read(j.input.data(), j.input.size());
    if (got) {
      n = *got;
    } else {
      j.read_failed = true;
    }
  }
  if (n == 0) {
    // The end came early: an end marker lets the library stop cleanly,
    // and the image counts as damaged.
    j.truncated = true;
    j.input[0] = 0xFF;
    j.input[1] = JPEG_EOI;
    n = 2;
  }
  d->src->next_input_byte = j.input.data();
  d->src->bytes_in_buffer = n;
  return TRUE;
}

void skip_input(j_decompress_ptr d, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = d->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    fill_input(d);
    if (of(reinterpret_cast<j_common_ptr>(d)).truncated) return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void term_source(j_decompress_ptr) {}

// Everything from the setjmp on may jump back to it.
bool read_image(Jpeg& j) {
  if (setjmp(j.jump)) return false;
  jpeg_decompress_struct& cinfo = j.cinfo;
  jpeg_create_decompress(&cinfo);
  j.created = true;
  cinfo.client_data = &j;
  cinfo.src = &j.source;
  // Coefficient buffers of progressive images count against the limit.
  cinfo.mem->max_memory_to_use = static_cast<long>(kImageMemoryLimit);
  jpeg_read_header(&cinfo, TRUE);

  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default: cinfo.out_color_space = JCS_RGB; break;
  }
  jpeg_calc_output_dimensions(&cinfo);
  const JDIMENSION width = cinfo.output_width;
  const JDIMENSION height = cinfo.output_height;
  const int components = cinfo.output_components;
  if (!fits_memory_limit(width, height, static_cast<uint64_t>(components))) {
    j.problem = "over the memory limit";
    return false;
  }
  // All the decode holds: an output row and its grey; of the library's, a
  // few row groups of samples for each component, and for a progressive
  // image every coefficient (two bytes a sample) until the last scan.
  Footprint need;
  need.add(width, static_cast<uint64_t>(components), 1).add(width).add(j.out->held_bytes(width, height));
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const uint64_t block_cols = comp.width_in_blocks + static_cast<uint64_t>(comp.h_samp_factor);
    const uint64_t block_rows = comp.height_in_blocks + static_cast<uint64_t>(comp.v_samp_factor);
    need.add(block_cols * DCTSIZE, kLibraryRowGroups * DCTSIZE * static_cast<uint64_t>(comp.v_samp_factor), 1);
    if (jpeg_has_multiple_scans(&cinfo)) need.add(block_cols * block_rows, DCTSIZE2, sizeof(JCOEF));
  }
  if (!need.fits()) {
    j.problem = "over the memory limit";
    return false;
  }
  j.lease.emplace(need.bytes());
  jpeg_start_decompress(&cinfo);
  j.pixels = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(width) * static_cast<size_t>(components));
  j.grey.resize(width);
  j.out->start(width, height);
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < height) {
    JSAMPROW row = j.pixels.get();
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      j.problem = "no scanline";
      return false;
    }
    if (j.truncated) return false;
    const uint8_t* p = j.pixels.get();
    if (components == 1) {
      row_to_grey(p, Layout::kGrey, width, j.grey.data());
    } else if (cmyk) {
      for (JDIMENSION x = 0; x < width; ++x, p += 4) {
        // Adobe's files store the inks inverted.
        const unsigned c = inverted ? p[0] : 255u - p[0], m = inverted ? p[1] : 255u - p[1];
        const unsigned y = inverted ? p[2] : 255u - p[2], k = inverted ? p[3] : 255u - p[3];
        j.grey[x] = grey_of(static_cast<uint8_t>((c * k + 127) / 255), static_cast<uint8_t>((m * k + 127) / 255),
                            static_cast<uint8_t>((y * k + 127) / 255));
      }
    } else {
      row_to_grey(p, Layout::kRgb, width, j.grey.data());
    }
    j.out->row(j.grey.data());
  }
  // The rest of the file cannot change the pixels.
  return !j.truncated;
}

}  // namespace

Result<void> decode_jpeg(Source& in, GreyRows& out) {
  Jpeg j;
  j.in = &in;
  j.out = &out;
  j.cinfo.err = jpeg_std_error(&j.errors);
  j.errors.error_exit = on_error_exit;
  j.errors.emit_message = on_message;
  j.errors.output_message = on_output;
  j.cinfo.client_data = &j;
  j.source.init_source = init_source;
  j.source.fill_input_buffer = fill_input;
  j.source.skip_input_data = skip_input;
  j.source.resync_to_restart = jpeg_resync_to_restart;
  j.source.term_source = term_source;
  if (!read_image(j)) {
    if (j.problem != nullptr) return fail(std::string("jpeg: ") + j.problem);
    if (j.read_failed) return fail(std::string("jpeg: read failed"));
    return fail(std::string(j.truncated ? "jpeg: truncated" : "jpeg: damaged"));
  }
  return {};
}

}  // namespace ordalis::image
