#pragma once
// What the writers of this layer share and nothing above sees: a file that
// is made without its name and given it only once it is whole.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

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
  // is renamed as rename_without_replacing renames, keyed by `path` for
  // the fault seam.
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

  // Whether `path`'s name, in the folder the file was begun in, holds the
  // file that `file` describes (the same device and inode), not a link.
  bool names(const struct stat& file) const;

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

// Gives a new file that `fd` has open, made for `path` (the fault seam's
// kFileMode), the permission bits `mode` (fchmod) or the access and
// modification times `times` (futimens): 0, or the errno. What a drive
// answers when it cannot keep them counts as done, as cp does not fail
// for it: a copy or a replaced file whose content is whole stands. Those
// answers, and only those: ENOSYS (a FUSE driver without the call, as
// fusefat), EPERM (the kernel's vfat, for a mode outside its mask; the
// file is our own new one, so it cannot mean a permission) and
// EOPNOTSUPP. Any other (EIO, ...) is a failure of the write.
int keep_mode(int fd, mode_t mode, const std::string& path);
int keep_times(int fd, const struct timespec times[2], const std::string& path);

// Renames `from` in `from_dir` to `to` in `to_dir` without ever replacing
// an entry that exists; 0 or the errno (EEXIST when the name is taken).
// Three roads, each taken only where the one before is refused:
//
// 1. renameat2 with RENAME_NOREPLACE: the kernel's own check, atomic.
// 2. Where the file system refuses the flag (EINVAL, ENOSYS: FUSE on
//    libfuse 2, so exfat-fuse, fusefat and ntfs-3g), a regular file is
//    linked under the new name, which fails as well on a taken name, and
//    its old name unlinked.
// 3. Where it has no hard links either (EPERM, EOPNOTSUPP, ENOSYS, EMLINK:
//    the FUSE drivers of exFAT and FAT), and for every folder, since no
//    link stands in for a folder: the new name is reserved by an entry of
//    our own, made exclusively (O_CREAT | O_EXCL for a file, mkdir for a
//    folder), checked to be still that entry (the same device and inode,
//    a file still empty), and the source renamed over it with a plain
//    rename. Where the file system will not put a folder in the place of
//    our empty one (fusefat: EPERM), that folder is removed again and the
//    plain rename made alone, which cannot replace anything there: the
//    kernel lets a folder take the place of a folder only, and this file
//    system refuses even that. A file system that will not put a file in
//    the place of our empty one (fusefat on libfuse 3: EEXIST) cannot
//    replace a file by a plain rename either, and gets the same. Such a
//    driver (fusefat on libfuse 2) also gives a renamed folder a new,
//    empty listing and loses what it held: a folder that holds anything
//    is renamed there only after a hidden folder of our own kept its one
//    file through a rename, else refused with EOPNOTSUPP and left whole.
//
// Why a reservation and not a look-up right before a plain rename, as
// `mv -n` does there: in the moment between the look-up and the rename, a
// file that another program creates exclusively (cp, the file manager,
// our own copies and new files) would be replaced and its content lost,
// with nobody told; a reserved name makes that program's create fail
// instead. A folder's rename can take the place of an empty folder only,
// and fails (ENOTEMPTY) once anyone has put something in ours.
//
// What is left, on road 3 only: between the check and the rename (two
// calls), a program that writes into our reserved file without creating
// it exclusively, or removes it and puts its own in its place, loses that
// file to the rename (for a folder, only an empty folder can be lost so).
// And a process stopped dead within those few calls (a power cut, SIGKILL)
// leaves the new name as an empty file or folder, the source under its
// old name: nothing is lost, and our tools then find the name taken.
//
// `fault_key` is what the fault seam is asked about: kNoReplace (the flag
// refused; a hook runs where the rename begins), kLink (no hard links),
// kPlaceholder (a hook once the reservation is made), kFolderOverFolder,
// kFileOverFile and kFolderRenameEmpties.
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to, std::string_view fault_key);

}  // namespace ordalis::platform
