#pragma once
// Copying one file to a new name, and removing a file: what a move onto
// another file system is made of. A copy never replaces anything and never
// leaves half a file behind: it is written without a name (or under a
// hidden one where the file system cannot do that) and gets its own only
// once it is whole and on the disk.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/write.h"

namespace ordalis::platform {

class PendingFile;

struct CopyOptions {
  // Flushes the folder that holds the copy's name to the disk too before
  // answering: a move removes its source only once the copy is safe.
  bool sync = false;
};

// Copies the content of the regular file at `from` (a link is followed) to
// a new file at `to`. An entry of any kind at `to` (a dangling link
// included) fails the copy with EEXIST's text before anything is written,
// and one made there while the copy runs fails it the same way at the end;
// a folder, FIFO, socket or device as the source is refused before
// anything is created (EISDIR's or EINVAL's text), so nothing can hang.
// The data goes to a file in `to`'s folder that has no name yet (see
// PendingFile), through copy_file_range, and through read and write where
// the file systems cannot do that; it is flushed to the disk and only then
// given the name `to`. A process killed meanwhile leaves nothing under
// `to`; a copy that fails leaves nothing at all. The copy keeps the
// source's permission bits (not set-user-ID or set-group-ID: the copy has
// another owner) and its access and modification times, where the drive
// can keep them: on one that cannot (FAT), the copy stands without them,
// as keep_mode in write_internal.h says. Fails with the system text.
// Faults: kOpenRead on `from`, kCreate, kUnnamedFile, kWrite, kFileMode,
// and the naming's (kNoReplace, kLink, ...) on `to`; the read hook of
// `from` before each piece.
Result<void> copy_new_file(const std::string& from, const std::string& to, CopyOptions options = {});

// A copy whose data is all written and which has no name yet: what a run
// of many copies holds while it flushes them to the disk together, since
// one flush after another costs a wait on the disk for each file. Dropped
// before it is named, it is discarded and leaves nothing behind.
class StagedCopy {
 public:
  StagedCopy(StagedCopy&&) noexcept;
  StagedCopy& operator=(StagedCopy&&) noexcept;
  ~StagedCopy();

  // The bytes of data written.
  uint64_t size() const { return size_; }

  // The source file's device and inode: one file reached by two paths has
  // the same.
  struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
  };
  const FileKey& source() const { return source_; }

  // Gives the copy its name, once flush_staged_copies has flushed it,
  // never replacing an entry: kWritten, or kTaken when an entry has the
  // name by now (the copy is discarded). Fails with the system text of a
  // flush that failed, or of the naming; after abandon_copies, with
  // ECANCELED's, naming nothing. Called once.
  Result<CreateOutcome> name();

 private:
  friend Result<StagedCopy> stage_copy(const std::string& from, const std::string& to);
  friend void flush_staged_copies(std::span<StagedCopy* const> copies);
  friend void sync_folders_of(std::span<StagedCopy* const> copies);
  StagedCopy();
  std::unique_ptr<PendingFile> file_;
  uint64_t size_ = 0;
  FileKey source_;
  int flushed_ = -1;  // the flush's errno; -1 before it ran
};

// copy_new_file up to the flush: the source checked and read, the data,
// the permission bits and the times written to a file in `to`'s folder
// that has no name. Fails as copy_new_file fails, leaving nothing.
Result<StagedCopy> stage_copy(const std::string& from, const std::string& to);

// Flushes each copy to the disk, several at a time on threads of its own,
// and returns when all are done; each keeps its outcome for its name().
// Fault kFlush on a copy's `to`.
void flush_staged_copies(std::span<StagedCopy* const> copies);

// Flushes the folders that hold the names of `copies` (named by now) to
// the disk, each folder once.
void sync_folders_of(std::span<StagedCopy* const> copies);

// What one staged copy holds open: the file and its folder.
inline constexpr uint64_t kStagedCopyDescriptors = 2;

// For a process that is ending: every copy in progress stops after the
// piece it is at, discards what it wrote and fails with ECANCELED's text,
// and every later copy, and every staged one asked for its name, fails so
// at once. There is no way back.
void abandon_copies();

// Removes the entry at `path` that is not a folder (a link itself, not its
// target). Fails with the system text; fault kRemove.
Result<void> remove_file(const std::string& path);

}  // namespace ordalis::platform
