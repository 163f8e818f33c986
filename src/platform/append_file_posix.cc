#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file.h"
#include "platform/fs_internal.h"

namespace ordalis::platform {

Result<AppendFile> AppendFile::open(const std::string& path) {
  // O_NONBLOCK only for the open: a FIFO without a reader fails at once;
  // one with a reader is refused by the check that follows.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  const int e = keep_if_regular(fd, st);
  if (e == -1) return fail("not a regular file");
  if (e != 0) return fail(system_error_text(e));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return AppendFile(fd, static_cast<uint64_t>(st.st_size));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) close(fd_);
}

bool AppendFile::truncate() {
  // O_APPEND puts the next write at the new end, the start.
  if (ftruncate(fd_, 0) != 0) return false;
  size_ = 0;
  return true;
}

void AppendFile::append(std::string_view data) {
  const char* at = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
}

}  // namespace ordalis::platform
