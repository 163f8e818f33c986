#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/copy.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/write_internal.h"

namespace ordalis::platform {

namespace {

std::atomic<bool> g_abandoned{false};

// Closes a descriptor at the end of a scope; close errors of a file opened
// only for reading tell nothing.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Between two pieces of a copy: 0 to go on, else why to stop.
int before_piece(const std::string& from) {
  if (auto hook = injected_read_hook(from)) (*hook)();
  return g_abandoned.load(std::memory_order_relaxed) ? ECANCELED : 0;
}

// Read and write until the end of the source; the caller has asked
// before_piece for the first piece.
int copy_by_reading(int in, int out, const std::string& from) {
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
    if (int e = before_piece(from)) return e;
  }
}

// The kernel copies (sharing extents where the file system can) until the
// end of the source; where it cannot copy between these two files at all,
// the bytes go through our own buffer. In pieces small enough that a copy
// that is abandoned stops soon, and large enough to cost nothing.
int copy_data(int in, int out, const std::string& from) {
  constexpr size_t kPiece = size_t{16} << 20;
  bool copied_any = false;
  if (int e = before_piece(from)) return e;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
    if (n > 0) {
      copied_any = true;
      if (int e = before_piece(from)) return e;
      continue;
    }
    if (n == 0) {
      // Some file systems (/proc, FUSE) answer 0 at once for files that do
      // have content: let read decide where the end is.
      return copied_any ? 0 : copy_by_reading(in, out, from);
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // After a partial copy the offsets of both files stand where the
    // kernel stopped, so reading carries on from there.
    if (unsupported) return copy_by_reading(in, out, from);
    return errno;
  }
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
  // Private until it is complete; the source's bits are put on at the end.
  PendingFile out;
  int e = out.open(to, 0600);
  if (e == 0) e = injected_fault(FaultOp::kWrite, to);
  if (e == 0) e = copy_data(in.fd, out.fd(), from);
  if (e == 0 && fchmod(out.fd(), st.st_mode & 01777) != 0) e = errno;
  if (e == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.fd(), times) != 0) e = errno;
  }
  // Whatever went wrong before the name was given, nothing is left of the copy.
  if (e == 0) e = out.publish(options.sync);
  if (e != 0) return fail(system_error_text(e));
  return {};
}

void abandon_copies() { g_abandoned.store(true); }

Result<void> remove_file(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kRemove, path)) return fail(system_error_text(e));
  const PathAt at(path);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  if (unlinkat(at.dir(), at.name(), 0) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace ordalis::platform
