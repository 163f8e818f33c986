#pragma once
// Moving what the user chose to the trash, one path at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace ordalis {

struct TrashFailure {
  std::string path;  // the page's text
  std::string reason;
};

struct TrashResult {
  uint64_t ok = 0;
  std::vector<TrashFailure> failed;  // in the order of the request
};

// Every path (a page text) gets exactly one outcome, in order, so a folder
// listed before its own parent is moved first. A path that is gone (a
// dangling link included) is "路径不存在" and the trash is not asked; so is
// a relative path or one with a "." or ".." component: the page only sends
// absolute paths from its listings, and the trash would take such a path
// apart differently from the check (for "A/link/.." the check would look
// at the link's target's parent, the trash at A). Nothing is ever deleted
// for good.
TrashResult trash_paths_op(const std::vector<std::string>& paths);

}  // namespace ordalis
