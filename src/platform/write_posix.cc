#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/write.h"

namespace ordalis::platform {

namespace {

// The rest of a write once the file is open: content, then close, either
// of which may be where the disk reports that it is full.
int finish_write(int fd, const std::string& path, std::string_view content, bool sync) {
  int e = injected_fault(FaultOp::kWrite, path);
  if (e == 0) e = write_all(fd, content.data(), content.size());
  if (e == 0 && sync && fsync(fd) != 0) e = errno;
  if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

// Writes `content` to a new file beside `path` and renames it over
// `path`, so a reader finds the old content or the new, never half of
// either, and a failure at any point (a full disk) leaves the old file as
// it was. The new file gets `old`'s permission bits and, where we may,
// its owner (0644 without one). 0 or the errno; the temporary never
// outlives the call.
int replace_through_temporary(const std::string& path, std::string_view content, const struct stat* old) {
  static std::atomic<unsigned> counter{0};
  const std::string folder(parent_path(path).value_or(""));
  const std::string name(last_component(path).value_or(path));
  const PathAt target(path);
  if (target.error() != 0) return target.error();
  for (;;) {
    // Hidden and named per process and call: two writers never share one.
    const std::string temp = join_path(folder, "." + name + "." + std::to_string(getpid()) + "-" +
                                                   std::to_string(counter.fetch_add(1)) + ".tmp");
    const PathAt at(temp);
    if (at.error() != 0) return at.error();
    const int fd = openat(at.dir(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int e = 0;
    if (fchmod(fd, old ? old->st_mode & 07777 : 0644) != 0) {
      e = errno;
      close(fd);
    } else {
      // Only root may give a file away; for everyone else this is the
      // owner the file had anyway.
      if (old) (void)fchown(fd, old->st_uid, old->st_gid);
      e = finish_write(fd, path, content, true);
    }
    if (e == 0 && renameat(at.dir(), at.name(), target.dir(), target.name()) != 0) e = errno;
    if (e != 0) unlinkat(at.dir(), at.name(), 0);
    return e;
  }
}

// Writes a file with more than one name where it is, so every name keeps
// seeing the same file. The new length is taken on the disk first: a full
// disk fails there, before a byte of the old content is overwritten or cut.
// Takes `fd` (open for writing, at its start); 0 or the errno.
int write_in_place(int fd, const std::string& path, std::string_view content) {
  int e = injected_fault(FaultOp::kWrite, path);
  if (e == 0 && !content.empty()) e = posix_fallocate(fd, 0, static_cast<off_t>(content.size()));
  if (e != 0) {
    close(fd);
    return e;
  }
  e = write_all(fd, content.data(), content.size());
  if (e == 0 && ftruncate(fd, static_cast<off_t>(content.size())) != 0) e = errno;
  if (e == 0 && fsync(fd) != 0) e = errno;
  if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

// Where a chain of links at `path` ends: the path of the first entry that
// is not a link (or does not exist). Relative link targets count from the
// link's folder. Fails with ELOOP after 40 links, as the kernel does.
Result<std::string> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    const PathAt at(path);
    if (at.error() != 0) return fail(system_error_text(at.error()));
    char buffer[PATH_MAX];
    const ssize_t n = readlinkat(at.dir(), at.name(), buffer, sizeof buffer);
    if (n < 0) {
      // Not a link (EINVAL), or nothing there yet: this is the target.
      if (errno == EINVAL || errno == ENOENT) return path;
      return fail(system_error_text(errno));
    }
    const std::string_view link(buffer, static_cast<size_t>(n));
    if (link.starts_with('/')) {
      path = std::string(link);
    } else {
      path = join_path(parent_path(path).value_or(""), link);
    }
  }
  return fail(system_error_text(ELOOP));
}

}  // namespace

Result<void> make_dir(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  const PathAt at(path);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  if (mkdirat(at.dir(), at.name(), 0777) != 0) return fail(system_error_text(errno));
  return {};
}

namespace {

bool is_folder(const std::string& path) {
  auto meta = stat_path(path);
  return meta && meta->kind == EntryKind::kDir;
}

// mkdir's errno, 0 when the folder was made.
int make_one_dir(const std::string& path) {
  const PathAt at(path);
  if (at.error() != 0) return at.error();
  return mkdirat(at.dir(), at.name(), 0777) == 0 ? 0 : errno;
}

}  // namespace

Result<void> make_dirs(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (is_folder(path)) return {};
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  int e = make_one_dir(path);
  if (e == ENOENT) {
    // A missing folder above: make it, then try this one again.
    auto parent = parent_path(path);
    if (!parent) return fail(system_error_text(e));
    if (auto made = make_dirs(std::string(*parent)); !made) return made;
    e = make_one_dir(path);
  }
  // Made meanwhile by someone else is as good as made here.
  if (e == 0 || (e == EEXIST && is_folder(path))) return {};
  return fail(system_error_text(e));
}

Result<void> write_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  // A link is written through: its target gets the new content, the link
  // stays a link.
  auto target = final_target(path);
  if (!target) return fail(std::move(target.error()));
  const PathAt at(*target);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  struct stat st;
  if (fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only a regular file is replaced: a FIFO or a device is refused before
    // anything is written, with what the kernel says of opening it for
    // writing (a folder: EISDIR, a FIFO without reader: ENXIO).
    if (!S_ISREG(st.st_mode)) {
      const int fd = openat(at.dir(), at.name(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      const int e = fd < 0 ? errno : EINVAL;
      if (fd >= 0) close(fd);
      return fail(system_error_text(e));
    }
    // Replacing needs only the folder's permission; the file's own is asked
    // by opening it for writing, which changes nothing yet, so a file the
    // user may not write is refused as a write in place would refuse it.
    const int fd = openat(at.dir(), at.name(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink > 1) {
      if (int e = write_in_place(fd, *target, content)) return fail(system_error_text(e));
      return {};
    }
    close(fd);
    if (int e = replace_through_temporary(*target, content, &st)) return fail(system_error_text(e));
    return {};
  }
  if (errno != ENOENT) return fail(system_error_text(errno));
  auto created = write_new_file(*target, content);
  if (!created) return fail(std::move(created.error()));
  // Someone made the file in the moment between: write over it as above.
  if (*created == CreateOutcome::kTaken) return write_file(path, content);
  return {};
}

Result<CreateOutcome> write_new_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  const PathAt at(path);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  // O_EXCL fails on any existing name, a dangling link included, so nothing
  // is ever written through a link.
  const int fd = openat(at.dir(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::kTaken;
    return fail(system_error_text(errno));
  }
  if (int e = finish_write(fd, path, content, false)) {
    unlinkat(at.dir(), at.name(), 0);
    return fail(system_error_text(e));
  }
  return CreateOutcome::kWritten;
}

Result<void> replace_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = replace_through_temporary(path, content, nullptr)) return fail(system_error_text(e));
  return {};
}

namespace {

// rename_no_replace's work: 0, or the errno it failed with.
int rename_no_replace_errno(const std::string& from, const std::string& to) {
  if (names_no_file(from) || names_no_file(to)) return ENOENT;
  if (int e = injected_fault(FaultOp::kRename, from)) return e;
  const PathAt src(from);
  if (src.error() != 0) return src.error();
  const PathAt dst(to);
  if (dst.error() != 0) return dst.error();
  return rename_no_replace_at(src.dir(), src.name(), dst.dir(), dst.name(), from);
}

}  // namespace

int rename_no_replace_at(int from_dir, const char* from_name, int to_dir, const char* to_name,
                         std::string_view from_path) {
  int e = injected_fault(FaultOp::kNoReplace, from_path);
  if (e == 0 && renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) != 0) e = errno;
  if (e == 0) return 0;
  if (e != EINVAL && e != ENOSYS) return e;
  // EINVAL is also a folder moved into itself: only a regular file takes
  // the other road.
  struct stat st;
  if (fstatat(from_dir, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return e;
  if (linkat(from_dir, from_name, to_dir, to_name, 0) != 0) return errno;
  if (unlinkat(from_dir, from_name, 0) != 0) {
    const int unlink_error = errno;
    unlinkat(to_dir, to_name, 0);  // the file keeps its one old name
    return unlink_error;
  }
  return 0;
}

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
  if (int e = rename_no_replace_errno(from, to)) return fail(system_error_text(e));
  return {};
}

Result<MoveRename> rename_for_move(const std::string& from, const std::string& to) {
  const int e = rename_no_replace_errno(from, to);
  if (e == EXDEV) return MoveRename::kOtherFileSystem;
  if (e != 0) return fail(system_error_text(e));
  return MoveRename::kRenamed;
}

}  // namespace ordalis::platform
