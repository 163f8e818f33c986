#pragma once
// What the writers of this layer share and nothing above sees: a file that
// is made without its name and given it only once it is whole.

#include <sys/types.h>

#include <string>

namespace ordalis::platform {

// A file being written for `path`, in `path`'s folder. Its content goes to
// a file without a name (O_TMPFILE); where the file system cannot make one
// (vfat, some FUSE and network file systems), to a hidden temporary beside
// `path`. It gets `path`'s name only once it is complete and flushed to the
// disk, so a process killed while it writes leaves nothing under `path`
// (and with an unnamed file, nothing at all). Dropped before that, it is
// discarded. The folder is opened once: the name is given in the folder
// the file was begun in, wherever that folder has gone meanwhile.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  enum class Existing { kRefuse, kReplace };

  // Begins the file, open for writing, with `mode` (less the umask): 0, or
  // the errno. kRefuse: EEXIST when an entry of any kind (a dangling link
  // included) has `path`'s name, checked before anything is made. Fault
  // kUnnamedFile on `path`: the file system refuses unnamed files.
  int open(const std::string& path, mode_t mode, Existing existing = Existing::kRefuse);
  int fd() const { return fd_; }

  // Flushes the file to the disk and gives it `path`'s name, never
  // replacing an entry: 0, or the errno (EEXIST when the name was taken
  // meanwhile; the file is then discarded). `sync_folder` flushes the
  // folder too, so that the name itself is on the disk. A hidden temporary
  // is renamed with RENAME_NOREPLACE, or where the file system has no such
  // flag, linked and unlinked; fault kNoReplace on `path` refuses the flag.
  int publish(bool sync_folder);

  // publish in its three steps, for files that are flushed together
  // (several flushes waiting at once share the journal's commits):
  // flush (fsync; fault kFlush on `path`) may run on any thread, name
  // (publish without its flush) only after it succeeded, and sync_folder
  // once the name is given. Each answers 0 or the errno; a failed step
  // leaves the file to be discarded.
  int flush();
  int name();
  void sync_folder() const;

  // The folder the name goes in (O_PATH), open as long as this is.
  int folder() const { return folder_; }

  // As publish, but the file takes the place of whatever has the name.
  int replace();

 private:
  int link_to(const std::string& name);
  int close_file();

  enum class Naming { kProcLink, kEmptyPath };
  int folder_ = -1;   // `path`'s folder (O_PATH)
  std::string path_;  // the key of faults
  std::string name_;  // `path`'s last component
  std::string temp_;  // the hidden temporary's name; empty for an unnamed file
  Naming naming_ = Naming::kProcLink;
  int fd_ = -1;
};

// Renames `from` in `from_dir` to `to` in `to_dir` without ever replacing
// an entry: renameat2 with RENAME_NOREPLACE, or where the file system
// refuses the flag (EINVAL, ENOSYS), a regular file is linked under the
// new name and its old one unlinked, which fails as well on a taken name.
// `flag_refused`, when not 0, is what renameat2 answers in place of
// asking it (the fault seam's). 0 or the errno.
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to, int flag_refused);

}  // namespace ordalis::platform
