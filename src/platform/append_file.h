#pragma once
// A regular file held open for appending, the way the log is kept: the path
// is looked at once, at the open; every later write and cut goes through
// the descriptor, so whatever takes the path afterwards is never touched.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ordalis::platform {

// An open file, closed by its destructor. Move-only.
class AppendFile {
 public:
  // Opens `path` for appending, creating it (mode 0666 less the umask) when
  // it is missing. Only a regular file is taken: a link at the path is
  // refused, not written through (ELOOP's text); a FIFO without a reader
  // fails at once (ENXIO's text) instead of holding the caller; any other
  // entry, a FIFO with a reader too, fails with "not a regular file".
  // Errors carry no path: callers name the file in their own messages.
  static Result<AppendFile> open(const std::string& path);

  AppendFile(AppendFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  AppendFile& operator=(AppendFile&&) = delete;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // The file's length as this descriptor knows it: the size at the open,
  // plus every byte append wrote, counted from nothing after a truncate.
  uint64_t size() const { return size_; }

  // Empties the file; the next append writes at its start again. False,
  // with the size unchanged, when the file could not be cut.
  bool truncate();

  // Writes `data` at the end, retrying EINTR and short writes; stops at the
  // first failure, having counted what went through.
  void append(std::string_view data);

 private:
  AppendFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

}  // namespace ordalis::platform
