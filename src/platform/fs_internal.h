#pragma once
// What the POSIX files of this layer share and nothing above sees.

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/fs.h"

namespace ordalis::platform {

Metadata metadata_of(const struct stat& st);

// The descriptor behind a FolderHandle, and a handle for a descriptor
// that the caller holds open.
struct FolderHandleAccess {
  static int fd(FolderHandle folder) { return folder.fd_; }
  static FolderHandle of(int fd) { return FolderHandle(fd); }
};
inline int fd_of(FolderHandle folder) { return FolderHandleAccess::fd(folder); }
inline FolderHandle handle_of(int fd) { return FolderHandleAccess::of(fd); }

// A path as a folder descriptor and a name in it, for the *at() calls.
// A path that fits the system's limit is (AT_FDCWD, path) and costs
// nothing. A longer one (deep trees pass 4,095 bytes) has its leading
// folders opened relative to each other, in pieces that each fit, so
// every call taking a path works on it as the kernel would on a short
// one: links in the leading folders are followed, ".." steps up.
class PathAt {
 public:
  explicit PathAt(const std::string& path);
  ~PathAt();
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // 0 when the leading folders could be opened, else their errno.
  int error() const { return error_; }
  int dir() const { return dir_; }
  const char* name() const { return name_; }

 private:
  int dir_;
  const char* name_;
  std::string tail_;  // the last component of a long path
  int error_ = 0;
};

// `call(dir, name)` on the entry at `path` through PathAt, once the checks
// of a call of this layer on one path pass, in this order: a path that
// names no file fails with ENOENT's text, a fault armed for (`op`, path)
// with its errno's, leading folders that cannot be opened with theirs.
// `call` answers the Result.
template <class Call>
auto at_entry(const std::string& path, FaultOp op, Call&& call) -> decltype(call(0, "")) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(op, path)) return fail(system_error_text(e));
  const PathAt at(path);
  if (at.error() != 0) return fail(system_error_text(at.error()));
  return call(at.dir(), at.name());
}

// A call that answers 0, or -1 with errno set, as a Result.
inline Result<void> done_or_errno(int answer) {
  if (answer != 0) return fail(system_error_text(errno));
  return {};
}

// open(path, flags) through PathAt: the descriptor, or -1 with errno set.
int open_path_at(const std::string& path, int flags, mode_t mode = 0);

// Takes an open descriptor (or -1 with errno set) that must be a regular
// file: 0 when it is one, with `st` filled. Else the descriptor is closed
// and the answer is the errno of the open or of fstat, or -1 when it is of
// another kind (`st` then tells which).
int keep_if_regular(int fd, struct stat& st);

// Writes all `size` bytes, retrying EINTR and short writes; 0 or the errno.
int write_all(int fd, const char* data, size_t size);

}  // namespace ordalis::platform
