#include "host/page_store.h"

#include <brotli/decode.h>

namespace ordalis::host {

PageStore embedded_page_store() { return {embedded_page_files(), embedded_script_digests()}; }

std::optional<ServedPage> serve_page(const PageStore& store, std::string_view key) {
  for (const PageFile& file : store.files) {
    if (file.key != key) continue;
    std::string bytes(file.size, '\0');
    size_t size = bytes.size();
    const auto status = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                                reinterpret_cast<uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
    return ServedPage{std::move(bytes), file.media_type};
  }
  return std::nullopt;
}

}  // namespace ordalis::host
