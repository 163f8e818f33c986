#pragma once
// What the walkers share: where a folder lives, how a folder below the
// root is told from a link or another mount, and how a folder's entries
// are read.

#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace ordalis::platform {

// Where a folder lives: its device, and its mount where the kernel says.
// A bind mount shows a file system a second time with the same device, so
// only the mount tells that a folder below the root belongs elsewhere.
struct Place {
  uint64_t device = 0;
  std::optional<uint64_t> mount;
  bool operator==(const Place& o) const { return device == o.device && (!mount || !o.mount || *mount == *o.mount); }
};

// A folder below the root is opened without following a link.
inline constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Closes a descriptor when its scope ends, however it ends.
struct FdCloser {
  int fd;
  explicit FdCloser(int f) : fd(f) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser();
};

inline bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entries of one open folder, straight from the system in large reads:
// unlike a directory stream it asks nothing more of the folder than its
// entries. "." and ".." are left out. Does not own the folder.
class FolderReader {
 public:
  // `path_for_faults`: the folder's path, which the fault seam is asked
  // about (kReadDirNone, kReadDir).
  explicit FolderReader(int fd, std::string_view path_for_faults = {});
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
  int fail_first_ = 0;  // armed faults: the first read, the reads after it
  int fail_later_ = 0;
  bool read_once_ = false;
};

// The cores this process may run on: a walk confined to one core (taskset,
// a container's quota of CPUs) gains nothing from more workers, only
// switches between them.
unsigned usable_cores();

std::optional<Place> place_at(int dir_fd, const char* name, int flags);

// How a walk tells a sub-folder of another file system or mount from one
// of its own. Where every folder of one mount has the mount's device (all
// but btrfs and bcachefs, whose sub-volumes have devices of their own
// inside one mount), the open that enters a folder says it: an open that
// may cross no mount point (openat2 with RESOLVE_NO_XDEV, bind mounts
// included) fails with EXDEV exactly for a folder of another mount, and a
// folder it opens lies on the root's mount and device. No query of the
// folder's own metadata is needed then. Elsewhere, or on a kernel without
// openat2, the folder opened is asked its device and mount (one statx).
class MountRule {
 public:
  MountRule() = default;
  // For a walk whose root folder is open as `root_fd`, at `root`.
  MountRule(int root_fd, const Place& root);
  const Place& root() const { return root_; }
  // Whether opening a folder (open_listed_dir) tells its mount.
  bool opens_tell() const { return opens_tell_; }

 private:
  Place root_{};
  bool opens_tell_ = false;
};

// Opens the listed folder `name` of `parent_fd` (a folder of the root's
// mount) without following a link. A folder of another file system or
// mount is not opened: -1 with `*elsewhere` set. Else the descriptor, or
// -1 with errno set (the folder is then still the root's, or the entry is
// no folder now).
int open_listed_dir(int parent_fd, const char* name, const MountRule& rule, bool* elsewhere);

// The path by which a walk looks at its root. A root that is not to be
// followed loses its trailing separators ("/" itself stays): "link/" would
// make the kernel resolve the link and the walk enter it.
std::string root_probe_path(const std::string& root, bool follow_root_link);
std::optional<Place> place_of(int fd);

// open_listed_dir for the folder at `path`; a fault armed for its path
// fails it as the OS would.
int open_child_dir(int parent_fd, const char* name, const std::string& path, const MountRule& rule, bool* elsewhere);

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

// False when the entry is gone since the listing. With the name "" it
// looks at `dir_fd` itself: a folder opened to be entered.
bool look_at_listed(int dir_fd, const char* name, const Place& root, LookedAt& out);

// How many sub-folders a pool walk may hold open, opened beside their
// parent's listing, until it reads them; past it they are looked at by
// name (one statx) and opened by their path when read. A quarter of the
// process's limit of open files, at least 128 and at most 4,096: the rest
// stays for the jobs running beside the walk. Asked once per walk.
size_t max_held_folders();

// A sub-folder opened while its parent was listed: it is then read without
// its path looked up again, and is the very folder the listing saw. Counts
// itself in the walk's tally while it holds the folder open.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(int fd, std::atomic<size_t>* held) : fd_(fd), held_(held) {
    held_->fetch_add(1, std::memory_order_relaxed);
  }
  HeldFolder(HeldFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), held_(o.held_) {}
  HeldFolder& operator=(HeldFolder&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
      held_ = o.held_;
    }
    return *this;
  }
  ~HeldFolder() { reset(); }

  bool empty() const { return fd_ < 0; }
  // The descriptor, now the caller's to close.
  int release() {
    if (fd_ >= 0) held_->fetch_sub(1, std::memory_order_relaxed);
    return std::exchange(fd_, -1);
  }
  void reset();

 private:
  int fd_ = -1;
  std::atomic<size_t>* held_ = nullptr;
};

// Sub-folders opened beside one listing, by name, until the walk knows
// which are entered; the rest close with it.
struct HeldChildren {
  std::vector<std::pair<std::string, HeldFolder>> folders;
  size_t next = 0;       // where take_held looks first
  bool by_name = false;  // sorted by name, once asked out of order
};

// A listed folder, opened beside its parent while fewer than `most_held`
// are held (open_listed_dir: no query of its own when
// the rule lets the open tell its mount); one to be entered is then kept
// in `opened` under its name. Else, or when it cannot be opened now, looked
// at by name as look_at_listed does. False when it is gone.
bool look_at_listed_folder(int dir_fd, const char* name, const MountRule& rule, std::atomic<size_t>& held,
                           size_t most_held, HeldChildren& opened, LookedAt& out);

// The held folder of that name, if any (each is taken once). Entries come
// mostly in the order they were held: each is looked for first where the
// last one taken was.
HeldFolder take_held(HeldChildren& opened, std::string_view name);

enum class ChildKind { kDir, kLink, kRegular, kOther, kGone };

// What a listed folder entry really is. kDir: a folder of the root's file
// system; `*fd_out` is then its open descriptor, or -1 with `*errno_out`
// saying why it could not be opened. kLink: a folder elsewhere (another
// device or mount), to be reported as a link. The others: the entry was
// replaced since the listing (kGone: it is no more).
ChildKind classify_child_dir(int parent_fd, const char* name, const std::string& path, const MountRule& rule,
                             int* fd_out, int* errno_out);

}  // namespace ordalis::platform
