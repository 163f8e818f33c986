#include "ops/list.h"

#include <tbb/parallel_sort.h>

#include <numeric>

namespace ordalis {

ListedFiles list_files_under(const std::string& dir, bool skip_hidden) {
  CollectOptions options;
  options.follow_root_link = true;
  options.skip_hidden = skip_hidden;
  auto collected = collect_files(dir, options);
  ListedFiles out;
  // Without a cancel flag the collection cannot fail.
  out.files = collected ? std::move(*collected) : std::make_unique<FileCollection>();
  const FileCollection& c = *out.files;
  out.order.resize(c.files.size());
  std::iota(out.order.begin(), out.order.end(), 0u);
  tbb::parallel_sort(out.order.begin(), out.order.end(),
                     [&c](uint32_t a, uint32_t b) { return c.path_less(c.files[a], c.files[b]); });
  return out;
}

}  // namespace ordalis
