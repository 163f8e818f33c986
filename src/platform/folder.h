#pragma once
// An open folder, for opening many of its entries: the folder's path is
// looked up once, and each entry is then opened by its name alone
// (RegularFile::open_at), which costs far less than a full path per entry
// in a deep tree.

#include <string>

#include "base/result.h"
#include "platform/file.h"

namespace ordalis::platform {

class OpenFolder {
 public:
  // Opens the folder at `path` (a path of any length). With Links::kRefuse
  // a link at the path is not followed; links in its leading folders are.
  // Anything but a folder fails with the system text.
  static Result<OpenFolder> open(const std::string& path, Links links);

  OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // For the calls of this layer that take an entry by its name
  // (RegularFile::open_at, lstat_at); valid while this folder lives.
  FolderHandle handle() const;

  // Whether a read of a regular file in this folder comes back short only
  // at the file's end, so that one short read holds the whole file: true
  // on the local disk file systems and tmpfs. Network and FUSE file
  // systems, /proc and anything not known here may answer a read short
  // anywhere, and a file there is measured before it is taken as read.
  bool short_read_is_end() const;

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ordalis::platform
