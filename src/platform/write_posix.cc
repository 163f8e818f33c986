#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/write.h"

namespace ordalis::platform {

namespace {

// Writes everything, retrying EINTR and short writes; 0 or the errno.
int write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The rest of a write once the file is open: content, then close, either
// of which may be where the disk reports that it is full.
int finish_write(int fd, const std::string& path, std::string_view content) {
  int e = injected_fault(FaultOp::kWrite, path);
  if (e == 0) e = write_all(fd, content);
  if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

}  // namespace

Result<void> make_dir(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  if (mkdir(path.c_str(), 0777) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> write_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  // O_NONBLOCK so that a FIFO without a reader cannot hang the open; no
  // O_TRUNC until the target is known to be a regular file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EINVAL;
  } else if (ftruncate(fd, 0) != 0) {
    e = errno;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    e = errno;
  }
  if (e != 0) {
    close(fd);
    return fail(system_error_text(e));
  }
  if (int we = finish_write(fd, path, content)) return fail(system_error_text(we));
  return {};
}

Result<CreateOutcome> write_new_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  // O_EXCL fails on any existing name, a dangling link included, so nothing
  // is ever written through a link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::kTaken;
    return fail(system_error_text(errno));
  }
  if (int e = finish_write(fd, path, content)) {
    unlink(path.c_str());
    return fail(system_error_text(e));
  }
  return CreateOutcome::kWritten;
}

Result<void> replace_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::string temp =
        path + "." + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(system_error_text(errno));
    }
    int e = injected_fault(FaultOp::kWrite, path);
    if (e == 0) e = write_all(fd, content);
    if (e == 0 && fsync(fd) != 0) e = errno;
    if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e == 0 && rename(temp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
      unlink(temp.c_str());
      return fail(system_error_text(e));
    }
    return {};
  }
}

}  // namespace ordalis::platform
