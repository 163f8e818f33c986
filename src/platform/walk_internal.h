#pragma once
// What the walkers share: where a folder lives, how a folder below the
// root is told from a link or another mount, and how a folder's entries
// are read.

#include <fcntl.h>

#include <cstddef>
#include <memory>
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

// A folder below the root is opened without following a link.
inline constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

inline bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entries of one open folder, straight from the system in large reads:
// unlike a directory stream it asks nothing more of the folder than its
// entries. "." and ".." are left out. Does not own the folder.
class FolderReader {
 public:
  explicit FolderReader(int fd);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The next name (NUL-terminated, valid until the next call) and its
  // d_type; null at the end, or when the read broke off (error() then
  // says why; what was read stands).
  const char* next(unsigned char* type);
  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t at_ = 0, end_ = 0;
  int error_ = 0;
  bool done_ = false;
};

// The cores this process may run on: a walk confined to one core (taskset,
// a container's quota of CPUs) gains nothing from more workers, only
// switches between them.
unsigned usable_cores();

std::optional<Place> place_at(int dir_fd, const char* name, int flags);

// The path by which a walk looks at its root. A root that is not to be
// followed loses its trailing separators ("/" itself stays): "link/" would
// make the kernel resolve the link and the walk enter it.
std::string root_probe_path(const std::string& root, bool follow_root_link);
std::optional<Place> place_of(int fd);

// Opens a folder below the root without following a link; a fault armed
// for its path fails it as the OS would. -1 with errno set on failure.
int open_child_dir(int parent_fd, const char* name, const std::string& path);

// A listed entry looked at where the listing cannot tell enough (a
// folder, or an entry of unknown kind), by one statx that also tells its
// mount: kDir only for a folder of the root's file system and mount; a
// folder elsewhere is a kLink, never entered.
struct LookedAt {
  EntryKind kind = EntryKind::kOther;
  bool is_regular = false;
  bool folder = false;  // a folder, here or elsewhere
  uint64_t size = 0;    // its own size, not a folder's
  uint64_t device = 0;  // for a folder: the identity to enter it by
  uint64_t inode = 0;
};

// False when the entry is gone since the listing.
bool look_at_listed(int dir_fd, const char* name, const Place& root, LookedAt& out);

enum class ChildKind { kDir, kLink, kRegular, kOther, kGone };

// What a listed folder entry really is. kDir: a folder of the root's file
// system; `*fd_out` is then its open descriptor, or -1 with `*errno_out`
// saying why it could not be opened. kLink: a folder elsewhere (another
// device or mount), to be reported as a link. The others: the entry was
// replaced since the listing (kGone: it is no more).
ChildKind classify_child_dir(int parent_fd, const char* name, const std::string& path, const Place& root,
                             int* fd_out, int* errno_out);

}  // namespace ordalis::platform
