#pragma once
// Plain-file listings of one folder or a whole sub-tree.

#include <cstdint>
#include <string>
#include <vector>

namespace ordalis {

struct ListedPath {
  std::string path;  // bytes, the start joined with the names below it
  uint64_t size;     // 0 when it could not be read
};

// Every regular file below `dir` (or `dir` itself when it is one), in path
// order. The start is followed when it is a link to a folder; below it no
// link is followed and no other file system is entered. With `skip_hidden`
// hidden entries below the start are left out, a hidden folder with all it
// holds. Whatever cannot be read shrinks the list; nothing fails.
std::vector<ListedPath> list_files_under(const std::string& dir, bool skip_hidden);

}  // namespace ordalis
