#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fault.h"
#include "platform/folder.h"
#include "platform/fs_internal.h"
#include "platform/write_internal.h"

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
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// The flags of a folder opened below another: only a starting point for
// names (O_PATH), and never through a link.
constexpr int kBelowFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` in `parent` as a new descriptor, made first where it
// is missing and `missing` says so (`made_it` then true); or -1 with the
// errno to report.
int open_child(int parent, const std::string& name, Missing missing, std::string_view path_for_faults, int& error,
               bool& made_it) {
  made_it = false;
  int fd = openat(parent, name.c_str(), kBelowFlags);
  if (fd < 0 && errno == ENOENT && missing == Missing::kMake) {
    if (int e = path_for_faults.empty() ? 0 : injected_fault(FaultOp::kCreate, path_for_faults)) {
      error = e;
      return -1;
    }
    if (mkdirat(parent, name.c_str(), 0777) == 0) {
      made_it = true;
    } else if (errno != EEXIST) {
      error = errno;
      return -1;
    }
    fd = openat(parent, name.c_str(), kBelowFlags);
  }
  if (fd >= 0) return fd;
  error = errno;
  // What stands there is not a folder, a link to one included: the name
  // is taken.
  if (missing == Missing::kMake && (error == ENOTDIR || error == ELOOP)) error = EEXIST;
  return -1;
}

}  // namespace

Result<OpenFolder> OpenFolder::open_below(std::string_view relative, Missing missing, std::string_view path_for_faults,
                                          std::vector<Made>* made) const {
  if (names_no_file(relative)) return fail(system_error_text(ENOENT));
  std::optional<OpenFolder> below;
  std::string faults_path(path_for_faults);
  for (const std::string_view part : named_components(relative)) {
    if (!faults_path.empty()) faults_path = join_path(faults_path, part);
    int error = 0;
    bool made_it = false;
    const int parent = below ? below->fd_ : fd_;
    const int fd = open_child(parent, std::string(part), missing, faults_path, error, made_it);
    if (fd < 0) return fail(system_error_text(error));
    struct stat st;
    const int parent_copy = made && made_it ? fcntl(parent, F_DUPFD_CLOEXEC, 0) : -1;
    if (parent_copy >= 0 && fstat(fd, &st) == 0) {
      made->push_back({OpenFolder(parent_copy), std::string(part), static_cast<uint64_t>(st.st_dev),
                       static_cast<uint64_t>(st.st_ino)});
    } else if (parent_copy >= 0) {
      close(parent_copy);
    }
    below = OpenFolder(fd);
  }
  if (below) return std::move(*below);
  // This folder itself, as a descriptor of the caller's own.
  const int fd = openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return OpenFolder(fd);
}

void remove_made_folders(std::vector<OpenFolder::Made>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const int parent = fd_of(it->parent.handle());
    struct stat st;
    if (fstatat(parent, it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == it->device && static_cast<uint64_t>(st.st_ino) == it->inode) {
      unlinkat(parent, it->name.c_str(), AT_REMOVEDIR);
    }
  }
  made.clear();
}

Result<void> rename_no_replace_at(const OpenFolder& from, const std::string& from_name, const OpenFolder& to,
                                  const std::string& to_name, std::string_view from_path) {
  if (names_no_file(from_name) || names_no_file(to_name)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kRename, from_path)) return fail(system_error_text(e));
  if (int e = rename_without_replacing(fd_of(from.handle()), from_name.c_str(), fd_of(to.handle()), to_name.c_str(),
                                       from_path)) {
    return fail(system_error_text(e));
  }
  return {};
}

}  // namespace ordalis::platform
