#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_internal.h"

namespace ordalis::platform {

Metadata metadata_of(const struct stat& st) {
  Metadata m;
  if (S_ISDIR(st.st_mode)) {
    m.kind = EntryKind::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    m.kind = EntryKind::kLink;
  } else {
    m.kind = EntryKind::kOther;
  }
  m.is_regular = S_ISREG(st.st_mode);
  m.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  m.modified = st.st_mtim.tv_sec > 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
  m.device = st.st_dev;
  m.inode = st.st_ino;
  return m;
}

namespace {

// Room left for one relative piece of a long path; well below PATH_MAX so
// that a piece never needs the fallback itself.
constexpr size_t kPiece = PATH_MAX - 256;

}  // namespace

PathAt::PathAt(const std::string& path) : dir_(AT_FDCWD), name_(path.c_str()) {
  if (path.size() < PATH_MAX) return;
  // The last component (with any trailing "/", which keeps its meaning:
  // the entry must be a folder) is what the caller's call acts on.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t last = path.rfind('/', end == 0 ? 0 : end - 1);
  if (last == std::string::npos) {
    // One component longer than the limit: the kernel's own answer.
    return;
  }
  tail_ = path.substr(last + 1);
  std::string_view lead(path.data(), last + 1);  // ends with "/"
  int fd = AT_FDCWD;
  size_t at = 0;
  if (lead.front() == '/') {
    fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (at < lead.size() && lead[at] == '/') ++at;
  }
  while (at < lead.size() && fd != -1) {
    // The longest run of whole components that fits one piece.
    size_t stop = std::min(lead.size(), at + kPiece);
    if (stop < lead.size()) {
      const size_t slash = lead.rfind('/', stop);
      if (slash == std::string_view::npos || slash < at) {
        errno = ENAMETOOLONG;  // a single name longer than a piece
        if (fd != AT_FDCWD) ::close(fd);
        fd = -1;
        break;
      }
      stop = slash + 1;
    }
    const std::string piece(lead.substr(at, stop - at));
    const int next = ::openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int e = errno;
    if (fd != AT_FDCWD) ::close(fd);
    fd = next;
    errno = e;
    at = stop;
  }
  if (fd == -1) {
    error_ = errno;
    dir_ = AT_FDCWD;
    return;
  }
  dir_ = fd;
  name_ = tail_.c_str();
}

PathAt::~PathAt() {
  if (dir_ != AT_FDCWD) ::close(dir_);
}

int open_path_at(const std::string& path, int flags, mode_t mode) {
  const PathAt at(path);
  if (at.error() != 0) {
    errno = at.error();
    return -1;
  }
  return ::openat(at.dir(), at.name(), flags, mode);
}

int keep_if_regular(int fd, struct stat& st) {
  if (fd < 0) return errno;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return 0;
}

int write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace ordalis::platform
