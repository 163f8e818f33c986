#pragma once
// What the sequential and the parallel walker share: where a folder lives,
// and how a folder below the root is told from a link or another mount.

#include <optional>
#include <string>

#include "platform/fs.h"

namespace ordalis::platform {

// Where a folder lives: its device, and its mount where the kernel says.
// A bind mount shows a file system a second time with the same device, so
// only the mount tells that a folder below the root belongs elsewhere.
struct Place {
  uint64_t device = 0;
  std::optional<uint64_t> mount;
  bool operator==(const Place& o) const {
    return device == o.device && (!mount || !o.mount || *mount == *o.mount);
  }
};

std::optional<Place> place_at(int dir_fd, const char* name, int flags);

// The path by which a walk looks at its root. A root that is not to be
// followed loses its trailing separators ("/" itself stays): "link/" would
// make the kernel resolve the link and the walk enter it.
std::string root_probe_path(const std::string& root, bool follow_root_link);
std::optional<Place> place_of(int fd);

// Opens a folder below the root without following a link; a fault armed
// for its path fails it as the OS would. -1 with errno set on failure.
int open_child_dir(int parent_fd, const char* name, const std::string& path);

enum class ChildKind { kDir, kLink, kRegular, kOther, kGone };

// What a listed folder entry really is. kDir: a folder of the root's file
// system; `*fd_out` is then its open descriptor, or -1 with `*errno_out`
// saying why it could not be opened. kLink: a folder elsewhere (another
// device or mount), to be reported as a link. The others: the entry was
// replaced since the listing (kGone: it is no more).
ChildKind classify_child_dir(int parent_fd, const char* name, const std::string& path, const Place& root,
                             int* fd_out, int* errno_out);

}  // namespace ordalis::platform
