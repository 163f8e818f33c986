#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/copy.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

namespace {

// Closes a descriptor at the end of a scope; close errors of a file opened
// only for reading tell nothing.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Read and write until the end of the source.
int copy_by_reading(int in, int out) {
  constexpr size_t kChunk = 1 << 17;
  static thread_local char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::read(in, buffer, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int e = write_all(out, buffer, static_cast<size_t>(n))) return e;
  }
}

// The kernel copies (sharing extents where the file system can) until the
// end of the source; where it cannot copy between these two files at all,
// the bytes go through our own buffer.
int copy_data(int in, int out) {
  constexpr size_t kChunk = size_t{1} << 30;
  bool copied_any = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0) {
      // Some file systems (/proc, FUSE) answer 0 at once for files that do
      // have content: let read decide where the end is.
      return copied_any ? 0 : copy_by_reading(in, out);
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // After a partial copy the offsets of both files stand where the
    // kernel stopped, so reading carries on from there.
    if (unsupported) return copy_by_reading(in, out);
    return errno;
  }
}

// The new name itself reaches the disk too, not only the bytes: a file
// system that cannot flush a folder (some network ones) is not a reason
// to fail a copy that is complete.
void sync_folder_of(const std::string& path) {
  const std::string folder(parent_path(path).value_or("."));
  Fd dir{open_path_at(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)fsync(dir.fd);
}

}  // namespace

Result<void> copy_new_file(const std::string& from, const std::string& to, CopyOptions options) {
  if (names_no_file(from) || names_no_file(to)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kOpenRead, from)) return fail(system_error_text(e));
  // O_NONBLOCK: a FIFO at the path cannot hold up the open; it is refused
  // just below like every other entry that is not a regular file.
  Fd in{open_path_at(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return fail(system_error_text(errno));
  struct stat st;
  if (fstat(in.fd, &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Reads are ordinary blocking reads from here on.
  const int flags = fcntl(in.fd, F_GETFL);
  if (flags >= 0) (void)fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);

  if (int e = injected_fault(FaultOp::kCreate, to)) return fail(system_error_text(e));
  const PathAt at(to);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  // Private until it is complete; the source's bits are put on at the end.
  const int out = openat(at.dir(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return fail(system_error_text(errno));

  int e = injected_fault(FaultOp::kWrite, to);
  if (e == 0) e = copy_data(in.fd, out);
  if (e == 0 && fchmod(out, st.st_mode & 01777) != 0) e = errno;
  if (e == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) e = errno;
  }
  if (e == 0 && options.sync && fsync(out) != 0) e = errno;
  // A full disk or a network file system may report the failure only here.
  if (::close(out) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) {
    // O_EXCL made the file ours: removing it takes nothing from anybody.
    unlinkat(at.dir(), at.name(), 0);
    return fail(system_error_text(e));
  }
  if (options.sync) sync_folder_of(to);
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kRemove, path)) return fail(system_error_text(e));
  const PathAt at(path);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  if (unlinkat(at.dir(), at.name(), 0) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace ordalis::platform
