#pragma once
// Plain-file listings of a whole sub-tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ops/kit/collect.h"

namespace ordalis {

struct ListedFiles {
  std::unique_ptr<FileCollection> files;
  std::vector<uint32_t> order;  // indexes into files->files, in path order
};

// Every regular file below `dir` (or `dir` itself when it is one), in path
// order (component by component, byte-wise). The start is followed when
// it is a link to a folder; below it no link is followed and no other file
// system is entered. With `skip_hidden` hidden entries below the start are
// left out, a hidden folder with all it holds. Whatever cannot be read
// shrinks the list; nothing fails.
ListedFiles list_files_under(const std::string& dir, bool skip_hidden);

}  // namespace ordalis
