#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/folder.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

Result<OpenFolder> OpenFolder::open(const std::string& path, Links links) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  // O_PATH: the folder is only a starting point for names, never read, so
  // a folder that may be searched but not listed serves as well.
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  const int fd = open_path_at(path, flags);
  if (fd < 0) return fail(system_error_text(errno));
  return OpenFolder(fd);
}

FolderHandle OpenFolder::handle() const { return handle_of(fd_); }

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool OpenFolder::short_read_is_end() const {
  struct statfs fs {};
  if (fstatfs(fd_, &fs) != 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace ordalis::platform
