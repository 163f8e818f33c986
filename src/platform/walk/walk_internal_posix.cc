#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/fault.h"
#include "platform/thread_cache.h"
#include "platform/walk/walk_internal.h"

namespace ordalis::platform {

namespace {

// Room for hundreds of entries: most folders are read in one call, and
// one more that answers their end.
constexpr size_t kFolderReadSize = 32 << 10;

// The buffer of the thread's last reader, for its next one: a walk reads
// one folder after another on each thread, and where folders hold a
// handful of entries a fresh buffer for each cost a good part of reading
// it.
struct SpareBuffer {
  std::unique_ptr<char[]> bytes;
};

}  // namespace

FdCloser::~FdCloser() {
  if (fd >= 0) close(fd);
}

FolderReader::FolderReader(int fd, std::string_view path_for_faults)
    : fd_(fd), buffer_(std::move(thread_cache<SpareBuffer>().bytes)) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kFolderReadSize);
  if (!path_for_faults.empty()) {
    fail_first_ = injected_fault(FaultOp::kReadDirNone, path_for_faults);
    fail_later_ = injected_fault(FaultOp::kReadDir, path_for_faults);
  }
}

FolderReader::~FolderReader() {
  std::unique_ptr<char[]>& spare = thread_cache<SpareBuffer>().bytes;
  if (!spare) spare = std::move(buffer_);
}

const char* FolderReader::next(unsigned char* type) {
  for (;;) {
    if (at_ < end_) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
      at_ += d->d_reclen;
      if (is_dot_or_dotdot(d->d_name)) continue;
      *type = d->d_type;
      return d->d_name;
    }
    if (done_) return nullptr;
    ssize_t got;
    if (const int fault = read_once_ ? fail_later_ : fail_first_; fault != 0) {
      errno = fault;
      got = -1;
    } else {
      got = getdents64(fd_, buffer_.get(), kFolderReadSize);
    }
    read_once_ = true;
    if (got <= 0) {
      done_ = true;
      if (got < 0) error_ = errno;
      return nullptr;
    }
    at_ = 0;
    end_ = static_cast<size_t>(got);
  }
}

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
std::optional<Place> place_at(int dir_fd, const char* name, int flags) {
  struct statx sx;
  if (statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
  Place p{makedev(sx.stx_dev_major, sx.stx_dev_minor), std::nullopt};
  if (sx.stx_mask & STATX_MNT_ID) p.mount = sx.stx_mnt_id;
  return p;
}

std::optional<Place> place_of(int fd) { return place_at(fd, "", AT_EMPTY_PATH); }

namespace {

#ifndef BCACHEFS_SUPER_MAGIC
#define BCACHEFS_SUPER_MAGIC 0xca451a4e
#endif

long open_no_crossing(int parent_fd, const char* name) {
  struct open_how how {};
  how.flags = kDirOpenFlags;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
  return syscall(SYS_openat2, parent_fd, name, &how, sizeof how);
}

// Whether this kernel has openat2 (5.6 and later); asked once.
bool have_openat2() {
  static const bool have = [] {
    const long fd = open_no_crossing(AT_FDCWD, "/");
    if (fd >= 0) close(static_cast<int>(fd));
    return fd >= 0 || errno != ENOSYS;
  }();
  return have;
}

}  // namespace

MountRule::MountRule(int root_fd, const Place& root) : root_(root) {
  struct statfs fs {};
  if (fstatfs(root_fd, &fs) != 0) return;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case BCACHEFS_SUPER_MAGIC: return;  // sub-volumes: a device of their own inside one mount
    default: opens_tell_ = have_openat2();
  }
}

int open_listed_dir(int parent_fd, const char* name, const MountRule& rule, bool* elsewhere) {
  *elsewhere = false;
  if (rule.opens_tell()) {
    const long fd = open_no_crossing(parent_fd, name);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EXDEV) *elsewhere = true;
    return -1;
  }
  const int fd = openat(parent_fd, name, kDirOpenFlags);
  if (fd >= 0 && place_of(fd) != rule.root()) {
    close(fd);
    *elsewhere = true;
    return -1;
  }
  return fd;
}

size_t max_held_folders() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 128;
  if (limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 128, 4096);
}

bool look_at_listed(int dir_fd, const char* name, const Place& root, LookedAt& out) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(dir_fd, name, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) != 0) {
    return false;
  }
  out = LookedAt{};
  if (S_ISDIR(sx.stx_mode)) {
    Place place{makedev(sx.stx_dev_major, sx.stx_dev_minor), std::nullopt};
    if (sx.stx_mask & STATX_MNT_ID) place.mount = sx.stx_mnt_id;
    out.kind = place == root ? EntryKind::kDir : EntryKind::kLink;
    out.folder = true;
    out.device = place.device;
    out.inode = sx.stx_ino;
    return true;
  }
  out.kind = S_ISLNK(sx.stx_mode) ? EntryKind::kLink : EntryKind::kOther;
  out.is_regular = S_ISREG(sx.stx_mode);
  out.size = sx.stx_size;
  return true;
}

void HeldFolder::reset() {
  if (fd_ >= 0) close(release());
}

bool look_at_listed_folder(int dir_fd, const char* name, const MountRule& rule, std::atomic<size_t>& held,
                           size_t most_held, HeldChildren& opened, LookedAt& out) {
  if (held.load(std::memory_order_relaxed) < most_held) {
    bool elsewhere;
    const int child = open_listed_dir(dir_fd, name, rule, &elsewhere);
    if (elsewhere) {
      out = LookedAt{};
      out.kind = EntryKind::kLink;
      out.folder = true;
      return true;
    }
    if (child >= 0) {
      // The open said it all: a folder of the root's mount and device.
      out = LookedAt{};
      out.kind = EntryKind::kDir;
      out.folder = true;
      out.device = rule.root().device;
      opened.folders.emplace_back(name, HeldFolder(child, &held));
      return true;
    }
    // Not to be opened now (no access, replaced by a link or a file): told
    // by name, as any other entry.
  }
  return look_at_listed(dir_fd, name, rule.root(), out);
}

HeldFolder take_held(HeldChildren& opened, std::string_view name) {
  auto& v = opened.folders;
  if (!opened.by_name) {
    if (opened.next < v.size() && v[opened.next].first == name) return std::move(v[opened.next++].second);
    // Asked out of the order they were held in (a hook sorted the
    // entries): a search from here on would look at every folder for each
    // one, hundreds in a folder of object stores, so they are looked up by
    // name instead.
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    opened.by_name = true;
  }
  const auto at =
      std::lower_bound(v.begin(), v.end(), name, [](const auto& e, std::string_view n) { return e.first < n; });
  if (at == v.end() || at->first != name) return {};
  return std::move(at->second);
}

std::string root_probe_path(const std::string& root, bool follow_root_link) {
  if (follow_root_link) return root;
  size_t end = root.size();
  while (end > 1 && root[end - 1] == '/') --end;
  return root.substr(0, end);
}

int open_child_dir(int parent_fd, const char* name, const std::string& path, const MountRule& rule, bool* elsewhere) {
  *elsewhere = false;
  raise_injected_out_of_memory(path);
  if (int e = injected_fault(FaultOp::kListDir, path)) {
    errno = e;
    return -1;
  }
  return open_listed_dir(parent_fd, name, rule, elsewhere);
}

ChildKind classify_child_dir(int parent_fd, const char* name, const std::string& path, const MountRule& rule,
                             int* fd_out, int* errno_out) {
  *fd_out = -1;
  *errno_out = 0;
  const Place& root = rule.root();
  // Opened before anyone sees the entry, so that the mount check looks at
  // the very folder that would be entered.
  bool elsewhere = false;
  const int fd = open_child_dir(parent_fd, name, path, rule, &elsewhere);
  if (elsewhere) return ChildKind::kLink;
  if (fd >= 0) {
    *fd_out = fd;
    return ChildKind::kDir;
  }
  *errno_out = errno;
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ChildKind::kGone;
  // Replaced since the listing: report what is there now.
  if (S_ISLNK(st.st_mode)) return ChildKind::kLink;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? ChildKind::kRegular : ChildKind::kOther;
  if (place_at(parent_fd, name, AT_SYMLINK_NOFOLLOW).value_or(Place{st.st_dev, std::nullopt}) != root) {
    return ChildKind::kLink;
  }
  return ChildKind::kDir;  // a folder we may enter but could not open: reported when entered
}

}  // namespace ordalis::platform
