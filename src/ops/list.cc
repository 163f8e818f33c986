#include "ops/list.h"

namespace ordalis {

ListedFiles list_files_under(const std::string& dir, bool skip_hidden) {
  CollectOptions options;
  options.follow_root_link = true;
  options.skip_hidden = skip_hidden;
  auto collected = collect_files(dir, options);
  ListedFiles out;
  // Without a cancel flag the collection cannot fail.
  out.files = collected ? std::move(*collected) : std::make_unique<FileCollection>();
  out.order = out.files->path_order();
  return out;
}

}  // namespace ordalis
