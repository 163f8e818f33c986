#pragma once
// Moving what the user chose to the trash, one path at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace ordalis {

struct TrashFailure {
  std::string path;    // page text
  std::string reason;
};

struct TrashResult {
  uint64_t ok = 0;
  std::vector<TrashFailure> failed;  // in the order of the request
};

// Every path gets exactly one outcome; a path that is gone (a dangling link
// included) is "路径不存在" and the trash is not asked. Nothing is ever
// deleted for good.
TrashResult trash_paths_op(const std::vector<std::string>& paths);

}  // namespace ordalis
