#pragma once
// An open folder, for opening many of its entries: the folder's path is
// looked up once, and each entry is then opened by its name alone
// (RegularFile::open_at), which costs far less than a full path per entry
// in a deep tree. Also the ground for changes that must not pass through
// a link: folders below it opened or made one name at a time, and renames
// between open folders, so a link planted meanwhile leads nowhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace ordalis::platform {

enum class Missing {
  kFail,  // a missing folder fails with ENOENT's text
  kMake,  // a missing folder is made
};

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

  // The folder `relative` below this one ("" is this folder itself), each
  // of its components opened relative to the one before without following
  // a link (O_NOFOLLOW | O_DIRECTORY): a link, even one to a folder, is
  // not a folder. Anything but a folder on the way fails with ENOTDIR's
  // text. With Missing::kMake a missing folder is made (mkdirat), one made
  // meanwhile by someone else serving as well, and anything but a folder
  // in the way fails with EEXIST's text, as make_dirs does. `path_for_faults`,
  // when given, is this folder's path: each folder to be made (it joined
  // with the components so far) is asked of the fault seam's kCreate.
  // `made`, when given, gets every folder made here, in the order made,
  // also when a later one fails: what a caller that could not use them
  // removes again (remove_made_folders).
  struct Made;
  Result<OpenFolder> open_below(std::string_view relative, Missing missing, std::string_view path_for_faults = {},
                                std::vector<Made>* made = nullptr) const;

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_;
};

// A folder that open_below made: its name in its parent, held open, and
// which folder it was (device and inode).
struct OpenFolder::Made {
  OpenFolder parent;
  std::string name;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Removes the folders `made` again, the last made first, each only while
// its name still holds that very folder and it is empty (rmdir): what
// another program put in one meanwhile stays, and so does the folder.
void remove_made_folders(std::vector<OpenFolder::Made>& made);

// rename_no_replace relative to open folders: the entry `from_name` of
// `from` becomes `to_name` in `to`, never replacing an entry, with the
// same road where the file system has no such flag. Neither name is
// followed if it is a link (a link is renamed as itself). `from_path`,
// the source's full path, is what the fault seam (kRename, kNoReplace) is
// asked about.
Result<void> rename_no_replace_at(const OpenFolder& from, const std::string& from_name, const OpenFolder& to,
                                  const std::string& to_name, std::string_view from_path);

}  // namespace ordalis::platform
