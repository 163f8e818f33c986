#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/write.h"
#include "platform/write_internal.h"

namespace ordalis::platform {

namespace {

// A hidden name beside `name` for a file that is still being written,
// named per process and call so that two writers never share one. `name`
// is cut, at a character's start, where the whole would pass the system's
// limit on one name: a temporary that a machine which stopped left behind
// still says, readably, which file it was for.
std::string hidden_temporary_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  char tail[48];
  const int tail_size =
      std::snprintf(tail, sizeof tail, ".%d-%u.tmp", static_cast<int>(getpid()), counter.fetch_add(1));
  size_t keep = std::min(name.size(), kNameMaxBytes - 1 - static_cast<size_t>(tail_size));
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string temp = ".";
  temp.append(name, 0, keep).append(tail, static_cast<size_t>(tail_size));
  return temp;
}

// How an unnamed file of this process can be given a name: through its
// /proc/self/fd link, which any user may do, or where /proc is not there,
// through the descriptor itself (AT_EMPTY_PATH), which older kernels allow
// only with CAP_DAC_READ_SEARCH. Asked before a byte is written, so that a
// file that could not be named is never written twice. Linking to "."
// answers EEXIST where the descriptor may be linked and ENOENT where not,
// and makes nothing.
bool can_name_unnamed(int fd, int folder, bool& through_proc) {
  char proc_link[40];
  std::snprintf(proc_link, sizeof proc_link, "/proc/self/fd/%d", fd);
  struct stat st;
  through_proc = fstatat(AT_FDCWD, proc_link, &st, AT_SYMLINK_NOFOLLOW) == 0;
  return through_proc || (linkat(fd, "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST);
}

}  // namespace

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
  if (folder_ >= 0) close(folder_);
}

int PendingFile::open(const std::string& path, mode_t mode, Existing existing) {
  path_ = path;
  const std::optional<std::string_view> name = last_component(path);
  // "/" is always there; "" names nothing.
  if (!name) return path.empty() ? ENOENT : EEXIST;
  name_ = std::string(*name);
  folder_ = open_path_at(std::string(parent_path(path).value_or(".")), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return errno;
  if (existing == Existing::kRefuse) {
    struct stat st;
    if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    // A new file cannot be a folder ("name/"), as open(O_CREAT) says too.
    if (path.back() == '/') return EISDIR;
  }

  int refused = injected_fault(FaultOp::kUnnamedFile, path);
  if (refused == 0) {
    fd_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      bool through_proc = false;
      if (can_name_unnamed(fd_, folder_, through_proc)) {
        naming_ = through_proc ? Naming::kProcLink : Naming::kEmptyPath;
        return 0;
      }
      close(fd_);
      fd_ = -1;
      refused = EOPNOTSUPP;
    } else {
      refused = errno;
    }
  }
  // A file system without unnamed files answers one of these (a kernel that
  // does not know the flag at all sees a folder opened for writing);
  // anything else is the folder's own answer, and the temporary's would be
  // the same.
  if (refused != EOPNOTSUPP && refused != EISDIR && refused != EINVAL) return refused;
  for (;;) {
    std::string temp = hidden_temporary_name(name_);
    fd_ = openat(folder_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
}

int PendingFile::close_file() {
  const int fd = fd_;
  fd_ = -1;
  // A full disk or a network file system may report the failure only here.
  return close(fd) != 0 && errno != EINTR ? errno : 0;
}

int PendingFile::link_to(const std::string& name) {
  if (naming_ == Naming::kEmptyPath) return linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  char proc_link[40];
  std::snprintf(proc_link, sizeof proc_link, "/proc/self/fd/%d", fd_);
  return linkat(AT_FDCWD, proc_link, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int PendingFile::publish(bool sync_folder) {
  int e = flush();
  if (e == 0) e = name();
  if (e == 0 && sync_folder) this->sync_folder();
  return e;
}

int PendingFile::flush() {
  if (int e = injected_fault(FaultOp::kFlush, path_)) return e;
  return fsync(fd_) == 0 ? 0 : errno;
}

int PendingFile::name() {
  int e = 0;
  if (temp_.empty()) {
    e = link_to(name_);
    // Flushed already: what the close could still report is not the file's.
    (void)close_file();
  } else {
    e = close_file();
    if (e == 0) {
      e = rename_without_replacing(folder_, temp_.c_str(), folder_, name_.c_str(), path_);
    }
    if (e == 0) temp_.clear();
  }
  return e;
}

void PendingFile::sync_folder() const {
  // A file system that cannot flush a folder (some network ones) is not a
  // reason to fail a file that is complete.
  const int dir = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
}

int PendingFile::replace() {
  if (fsync(fd_) != 0) return errno;
  if (temp_.empty()) {
    // A link cannot take the place of an entry: the whole file gets a
    // hidden name first, for the moment until the rename.
    for (;;) {
      std::string temp = hidden_temporary_name(name_);
      const int e = link_to(temp);
      if (e == 0) {
        temp_ = std::move(temp);
        break;
      }
      if (e != EEXIST) return e;
    }
    (void)close_file();
  } else if (int e = close_file()) {
    return e;
  }
  if (renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

namespace {

// A drive's answer to fchmod or futimens when it cannot keep what was
// asked (see keep_mode).
bool drive_cannot_keep(int e) { return e == ENOSYS || e == EPERM || e == EOPNOTSUPP; }

}  // namespace

int keep_mode(int fd, mode_t mode, const std::string& path) {
  int e = injected_fault(FaultOp::kFileMode, path);
  if (e == 0 && fchmod(fd, mode) != 0) e = errno;
  return drive_cannot_keep(e) ? 0 : e;
}

int keep_times(int fd, const struct timespec times[2], const std::string& path) {
  int e = injected_fault(FaultOp::kFileMode, path);
  if (e == 0 && futimens(fd, times) != 0) e = errno;
  return drive_cannot_keep(e) ? 0 : e;
}

namespace {

// Whether a rename with RENAME_NOREPLACE was refused for the flag: a file
// system without rename flags (FUSE on libfuse 2, some network ones)
// answers EINVAL, an old kernel ENOSYS. EINVAL is also a folder moved into
// itself; the roads below meet that the same way and change nothing.
bool flag_refused(int e) { return e == EINVAL || e == ENOSYS; }

// Whether linkat was refused for want of hard links: the FUSE drivers of
// exFAT and FAT answer EPERM, others EOPNOTSUPP or ENOSYS; EMLINK is a
// file that may have no more names. A refusal of another kind (EEXIST, a
// full disk, EACCES) is the rename's answer.
bool no_link_here(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK; }

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder `folder` in `dir` holds any entry: 1 or 0, or the
// errno, negated, where it cannot be read.
int holds_entries(int dir, const char* folder) {
  const int fd = openat(dir, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    const int e = errno;
    close(fd);
    return -e;
  }
  int found = 0;
  errno = 0;
  while (const struct dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = 1;
      break;
    }
  }
  // A listing that broke off says nothing of what it did not reach.
  if (found == 0 && errno != 0) found = -errno;
  closedir(listing);
  return found;
}

// Whether a plain rename of a folder on the file system of `dir` keeps
// what the folder holds: 0 when it does; EOPNOTSUPP where the renamed
// folder comes out empty (fusefat gives it a new, empty listing and what
// it held is lost, for mv as for us); or the errno of a check that could
// not be made. Tried on a hidden folder of our own in `dir` holding one
// empty file, each time, as a later drive may be another with the same
// numbers; a driver that loses it loses no more than that folder's own
// space, which its file system check gives back. Fault kFolderRenameEmpties
// on `fault_key` plays such a driver.
int folder_rename_keeps_content(int dir, std::string_view fault_key) {
  const std::string before = hidden_temporary_name("rename-check");
  const std::string after = hidden_temporary_name("rename-check");
  if (mkdirat(dir, before.c_str(), 0700) != 0) return errno;
  const int fd = openat(dir, (before + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = fd >= 0 ? 0 : errno;
  if (fd >= 0) close(fd);
  if (e == 0 && renameat(dir, before.c_str(), dir, after.c_str()) != 0) e = errno;
  const std::string& now = e == 0 ? after : before;
  if (e == 0 && injected_fault(FaultOp::kFolderRenameEmpties, fault_key) != 0) {
    unlinkat(dir, (after + "/x").c_str(), 0);
  }
  // Listed, not looked up: the kernel's cache of names still finds the
  // file where the driver's own listing has lost it.
  if (e == 0 && holds_entries(dir, after.c_str()) != 1) e = EOPNOTSUPP;
  unlinkat(dir, (now + "/x").c_str(), 0);
  unlinkat(dir, now.c_str(), AT_REMOVEDIR);
  return e;
}

// The road where the file system has neither the flag nor hard links (the
// FUSE drivers of exFAT and FAT; any folder where the flag is refused,
// since no link stands in for a folder): see rename_without_replacing.
int rename_over_placeholder(int from_dir, const char* from, int to_dir, const char* to, bool folder,
                            std::string_view fault_key) {
  struct stat own;
  if (folder) {
    if (mkdirat(to_dir, to, 0700) != 0) return errno;
    if (fstatat(to_dir, to, &own, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  } else {
    const int fd = openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const int e = fstat(fd, &own) == 0 ? 0 : errno;
    // Closed before the rename: a FUSE file system keeps a file that is
    // still open when it is renamed over under a hidden name of its own.
    close(fd);
    if (e != 0) {
      unlinkat(to_dir, to, 0);
      return e;
    }
  }
  run_injected_hook(FaultOp::kPlaceholder, fault_key);
  // Still ours: the same entry, and a file still empty. Anything else at
  // the name now is another program's, and stays as it is.
  const auto still_ours = [&] {
    struct stat now;
    if (fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(now, own)) return false;
    return folder ? S_ISDIR(now.st_mode) : S_ISREG(now.st_mode) && now.st_size == 0;
  };
  if (!still_ours()) return EEXIST;
  int e = injected_fault(folder ? FaultOp::kFolderOverFolder : FaultOp::kFileOverFile, fault_key);
  if (e == 0 && renameat(from_dir, from, to_dir, to) != 0) e = errno;
  if (e == 0) return 0;
  if (!folder) {
    if (!still_ours()) return e;
    unlinkat(to_dir, to, 0);
    // Our file was still there, empty, and the file system would not put
    // another in its place (fusefat on libfuse 3 answers EEXIST): a plain
    // rename cannot replace anything there either.
    if (e != EEXIST) return e;
    return renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
  }
  // A folder with something in it is no longer a reservation but what was
  // put there: it stays, and the name is taken (rmdir only ever removes an
  // empty folder).
  if (!still_ours() || unlinkat(to_dir, to, AT_REMOVEDIR) != 0) return EEXIST;
  // Our folder was empty and still is, so the refusal was the file
  // system's own: it will not let one folder take another's place (the
  // FUSE driver of FAT answers EPERM). Then a plain rename cannot replace
  // anything here: the kernel lets a folder take the place of a folder
  // only, and this file system refuses even that.
  if (e != EPERM && e != EEXIST && e != ENOTEMPTY) return e;
  // Such a driver may not keep a renamed folder's content either: a
  // folder that holds anything is renamed only where a folder of our own
  // kept its content through the rename, and is refused otherwise
  // (EOPNOTSUPP), whole where it is.
  const int holds = holds_entries(from_dir, from);
  if (holds < 0) return -holds;
  if (holds == 1) {
    // The check goes in the folder the name goes in: `to` may be a whole
    // path, relative to the current folder.
    const char* slash = std::strrchr(to, '/');
    const std::string parent = slash ? std::string(to, slash == to ? 1 : static_cast<size_t>(slash - to)) : ".";
    const int parent_fd = openat(to_dir, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return errno;
    const int check = folder_rename_keeps_content(parent_fd, fault_key);
    close(parent_fd);
    if (check != 0) return check;
  }
  return renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

}  // namespace

bool PendingFile::names(const struct stat& file) const {
  struct stat st;
  return fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(st, file);
}

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to, std::string_view fault_key) {
  run_injected_hook(FaultOp::kNoReplace, fault_key);
  int e = injected_fault(FaultOp::kNoReplace, fault_key);
  if (e == 0 && renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) != 0) e = errno;
  if (e == 0) return 0;
  if (!flag_refused(e)) return e;
  struct stat st;
  if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISREG(st.st_mode)) {
    // A new name as a hard link fails as well when the name is taken, and
    // leaves no moment in which anything is replaced.
    int link_error = injected_fault(FaultOp::kLink, fault_key);
    if (link_error == 0 && linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (unlinkat(from_dir, from, 0) == 0) return 0;
      const int unlink_error = errno;
      unlinkat(to_dir, to, 0);  // the file keeps its one old name
      return unlink_error;
    }
    if (link_error == 0) link_error = errno;
    if (!no_link_here(link_error)) return link_error;
  }
  return rename_over_placeholder(from_dir, from, to_dir, to, S_ISDIR(st.st_mode), fault_key);
}

namespace {

// Writes `content` into a file begun for `path` and gives it its name
// (publish) or puts it in the place of the old file (replace). 0 or the
// errno; on a failure the file is discarded.
int write_pending(PendingFile& file, const std::string& path, std::string_view content, bool replace) {
  int e = injected_fault(FaultOp::kWrite, path);
  if (e == 0) e = write_all(file.fd(), content.data(), content.size());
  if (e == 0) e = replace ? file.replace() : file.publish(false);
  return e;
}

// Writes `content` to a new file beside `path` and puts it in `path`'s
// place, so a reader finds the old content or the new, never half of
// either, and a failure at any point (a full disk) leaves the old file as
// it was. With `old`, the file now at `path`: the new file gets its
// permission bits and, where we may, its owner, and -1 is the answer,
// with nothing written, when the name no longer holds that very file
// once the new file's folder is open. Without: 0644. 0 or the errno;
// nothing of the new file outlives a failure.
int replace_through_temporary(const std::string& path, std::string_view content, const struct stat* old) {
  PendingFile file;
  if (int e = file.open(path, 0600, PendingFile::Existing::kReplace)) return e;
  if (old && !file.names(*old)) return -1;
  if (int e = keep_mode(file.fd(), old ? old->st_mode & 07777 : 0644, path)) return e;
  if (old && fchown(file.fd(), old->st_uid, old->st_gid) != 0) {
    // Only root may give a file away; for everyone else the refusal leaves
    // the owner the file had anyway, and a drive without owners has none
    // to keep.
  }
  return write_pending(file, path, content, true);
}

// Writes a file with more than one name where it is, so every name keeps
// seeing the same file. The new length is taken on the disk first: a full
// disk fails there, before a byte of the old content is overwritten or cut.
// Takes `fd` (open for writing, at its start); 0 or the errno.
int write_in_place(int fd, const std::string& path, std::string_view content) {
  int e = injected_fault(FaultOp::kWrite, path);
  if (e == 0 && !content.empty()) e = posix_fallocate(fd, 0, static_cast<off_t>(content.size()));
  if (e != 0) {
    close(fd);
    return e;
  }
  e = write_all(fd, content.data(), content.size());
  if (e == 0 && ftruncate(fd, static_cast<off_t>(content.size())) != 0) e = errno;
  if (e == 0 && fsync(fd) != 0) e = errno;
  if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

// The path by which the kernel knows the file that `fd` has open (its
// /proc/self/fd link): where a file lies that the kernel reached through
// links. Empty where /proc is not there or cannot say it (a path longer
// than the system's limit).
std::string kernel_path_of(int fd) {
  char proc_link[40];
  std::snprintf(proc_link, sizeof proc_link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink(proc_link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return "";
  path.resize(static_cast<size_t>(n));
  return path;
}

// Whether the entry at `path` itself (not followed) is a link.
bool is_link(const std::string& path) {
  const PathAt at(path);
  struct stat st;
  return at.error() == 0 && fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Removes the empty file `file` from `path`, where the name still holds
// it: a target made for a write that failed.
void remove_made(const std::string& path, const struct stat& file) {
  const PathAt at(path);
  struct stat st;
  if (at.error() == 0 && fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(st, file) &&
      S_ISREG(st.st_mode) && st.st_size == 0) {
    unlinkat(at.dir(), at.name(), 0);
  }
}

// write_file for the regular file `st` that `fd` has open for writing,
// reached by `path` (a link the kernel followed, or the file's own name);
// `made` when the kernel made it just now, through a link to nothing.
// Takes `fd`; 0 or the errno.
int write_opened(int fd, const struct stat& st, const std::string& path, std::string_view content, bool made) {
  if (st.st_nlink > 1) return write_in_place(fd, path, content);
  // The file is replaced where it lies: at `path`, or where the kernel
  // went when `path` is a link. Only a name that still holds the file
  // the kernel opened is replaced.
  const std::string place = is_link(path) ? kernel_path_of(fd) : path;
  if (!place.empty()) {
    const int e = replace_through_temporary(place, content, &st);
    if (e != -1) {
      close(fd);
      if (e != 0 && made) remove_made(place, st);
      return e;
    }
  }
  // Moved meanwhile, or where no name for it can be had: the file the
  // kernel opened is written where it is.
  return write_in_place(fd, path, content);
}

}  // namespace

Result<void> make_dir(const std::string& path) {
  return at_entry(path, FaultOp::kCreate,
                  [](int dir, const char* name) { return done_or_errno(mkdirat(dir, name, 0777)); });
}

namespace {

bool is_folder(const std::string& path) {
  auto meta = stat_path(path);
  return meta && meta->kind == EntryKind::kDir;
}

// mkdir's errno, 0 when the folder was made.
int make_one_dir(const std::string& path) {
  const PathAt at(path);
  if (at.error() != 0) return at.error();
  return mkdirat(at.dir(), at.name(), 0777) == 0 ? 0 : errno;
}

}  // namespace

Result<void> make_dirs(const std::string& path) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (is_folder(path)) return {};
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  int e = make_one_dir(path);
  if (e == ENOENT) {
    // A missing folder above: make it, then try this one again.
    auto parent = parent_path(path);
    if (!parent) return fail(system_error_text(e));
    if (auto made = make_dirs(std::string(*parent)); !made) return made;
    e = make_one_dir(path);
  }
  // Made meanwhile by someone else is as good as made here.
  if (e == 0 || (e == EEXIST && is_folder(path))) return {};
  return fail(system_error_text(e));
}

Result<void> write_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  // The kernel follows a link at the path, never our own reading of it,
  // so its guards hold: in a sticky folder that others may write (/tmp),
  // a link that another user planted is not followed (protected
  // symlinks), and nobody can send this write into the user's own files.
  // Opening for writing changes nothing yet and asks the file's own
  // permission, which replacing it would not (only the folder's): so a
  // file the user may not write is refused as a write in place would be.
  // A FIFO or a device is refused with what the kernel says of opening it
  // (a folder: EISDIR, a FIFO without reader: ENXIO), or EINVAL.
  bool made = false;
  int fd = open_path_at(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    const PathAt at(path);
    if (at.error() != 0) return fail(system_error_text(at.error()));
    struct stat st;
    if (fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(system_error_text(errno));
      auto created = write_new_file(path, content);
      if (!created) return fail(std::move(created.error()));
      // Someone made the file in the moment between: write over it as above.
      if (*created == CreateOutcome::kTaken) return write_file(path, content);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) return write_file(path, content);  // made meanwhile
    // A link to nothing: the kernel makes its target, under the same
    // guards, as for any program that writes through the link. It stays
    // empty until the whole content takes its place.
    fd = open_path_at(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    made = true;
  }
  if (fd < 0) return fail(system_error_text(errno));
  struct stat st;
  int e = fstat(fd, &st) == 0 ? 0 : errno;
  if (e == 0 && !S_ISREG(st.st_mode)) e = EINVAL;
  if (e != 0) {
    close(fd);
    return fail(system_error_text(e));
  }
  if (int written = write_opened(fd, st, path, content, made)) return fail(system_error_text(written));
  return {};
}

Result<CreateOutcome> write_new_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = injected_fault(FaultOp::kCreate, path)) return fail(system_error_text(e));
  // Any existing name, a dangling link included, is taken: nothing is ever
  // written through a link.
  PendingFile file;
  int e = file.open(path, 0666);
  if (e == 0) e = write_pending(file, path, content, false);
  if (e == EEXIST) return CreateOutcome::kTaken;
  if (e != 0) return fail(system_error_text(e));
  return CreateOutcome::kWritten;
}

Result<void> replace_file(const std::string& path, std::string_view content) {
  if (names_no_file(path)) return fail(system_error_text(ENOENT));
  if (int e = replace_through_temporary(path, content, nullptr)) return fail(system_error_text(e));
  return {};
}

namespace {

// rename_no_replace's work: 0, or the errno it failed with.
int rename_no_replace_errno(const std::string& from, const std::string& to) {
  if (names_no_file(from) || names_no_file(to)) return ENOENT;
  if (int e = injected_fault(FaultOp::kRename, from)) return e;
  const PathAt src(from);
  if (src.error() != 0) return src.error();
  const PathAt dst(to);
  if (dst.error() != 0) return dst.error();
  return rename_without_replacing(src.dir(), src.name(), dst.dir(), dst.name(), from);
}

}  // namespace

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
  if (int e = rename_no_replace_errno(from, to)) return fail(system_error_text(e));
  return {};
}

Result<MoveRename> rename_for_move(const std::string& from, const std::string& to) {
  const int e = rename_no_replace_errno(from, to);
  if (e == EXDEV) return MoveRename::kOtherFileSystem;
  if (e != 0) return fail(system_error_text(e));
  return MoveRename::kRenamed;
}

}  // namespace ordalis::platform
