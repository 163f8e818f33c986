#include "platform/mount_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

namespace {

constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;

std::optional<uint64_t> mount_id(const struct statx& sx) {
  if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  return sx.stx_mnt_id;
}

std::optional<uint64_t> mount_id_with(int dir_fd, const char* path, int flags) {
  struct statx sx;
  if (statx(dir_fd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  return mount_id(sx);
}

}  // namespace

std::optional<uint64_t> mount_id_of(const std::string& path, bool follow_links) {
  if (names_no_file(path)) return std::nullopt;
  const PathAt at(path);
  if (at.error() != 0) return std::nullopt;
  return mount_id_with(at.dir(), at.name(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

Result<MountedMetadata> lstat_with_mount(const std::string& path) {
  return at_entry(path, FaultOp::kStat,
                  [](int dir, const char* name) { return lstat_at_with_mount(handle_of(dir), name); });
}

Result<MountedMetadata> lstat_at_with_mount(FolderHandle folder, const char* name) {
  struct statx sx;
  if (statx(fd_of(folder), name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &sx) != 0) {
    return fail(system_error_text(errno));
  }
  MountedMetadata out;
  const mode_t mode = sx.stx_mode;
  out.meta.kind = S_ISDIR(mode) ? EntryKind::kDir : S_ISLNK(mode) ? EntryKind::kLink : EntryKind::kOther;
  out.meta.is_regular = S_ISREG(mode);
  out.meta.size = sx.stx_size;
  out.meta.modified = sx.stx_mtime.tv_sec > 0 ? sx.stx_mtime.tv_sec : 0;
  out.meta.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.meta.inode = sx.stx_ino;
  out.mount_id = mount_id(sx);
  return out;
}

}  // namespace ordalis::platform
