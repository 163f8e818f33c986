#pragma once
// A seam for tests: makes one kind of operation on one exact path fail with
// a chosen errno, the way a permission or I/O failure would. CI runs as
// root, where chmod cannot make anything fail, so this is how the failure
// paths are exercised. Nothing in the program arms it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ordalis::platform {

enum class FaultOp {
  kListDir,              // list_directory, and the walker entering a folder
  kReadDir,              // list_directory reading on after its first entry; a walker
                         // reading a folder's entries on after its first read of them
                         // (a listing that breaks off part-way)
  kReadDirNone,          // a walker's first read of a folder's entries, once the
                         // folder is open: it opens, but lists nothing
  kStat,                 // stat_path / lstat_path, path_exists / entry_exists
  kOpenRead,             // RegularFile::open
  kReadFile,             // reading a file opened by RegularFile::open, or by open_at with a
                         // path for faults (keyed by that path)
  kCreate,               // creating a file or a folder
  kWrite,                // writing or closing a file that is being written
  kFlush,                // flushing a new file to the disk before it is named
                         // (keyed by the path it is for)
  kRename,               // renaming an entry (keyed by its old path)
  kNoReplace,            // the no-replace flag of a rename, refused as by a file
                         // system without it (keyed by the old path, or for a new
                         // file's hidden temporary by the new file's path; give
                         // EINVAL). A hook on it runs where that rename begins.
  kLink,                 // the hard link that stands in for the flag (keyed as
                         // kNoReplace; EPERM: a file system without hard links)
  kPlaceholder,          // a hook only: runs once the entry that reserves a
                         // rename's new name is made, before it is checked (keyed
                         // as kNoReplace)
  kFolderOverFolder,     // a folder renamed in the place of an empty folder,
                         // refused as by a file system that never lets one
                         // folder take another's place (keyed as kNoReplace;
                         // EPERM)
  kFileOverFile,         // a file renamed in the place of an empty file,
                         // refused as by a file system that never lets one
                         // file take another's place (keyed as kNoReplace;
                         // EEXIST)
  kFolderRenameEmpties,  // a folder renamed by a plain rename comes out
                         // empty, as on fusefat (keyed as kNoReplace)
  kFileMode,             // setting a new file's permission bits or times (keyed by
                         // the new file's path; ENOSYS or EPERM: a drive that
                         // keeps neither)
  kUnnamedFile,          // a file without a name begun in a folder (keyed by the
                         // path it is for; EOPNOTSUPP: a file system without them)
  kTrash,                // moving an entry to the trash
  kOpenUri,              // handing a folder to the file manager
  kRemove,               // removing a file (remove_file)
  kOutOfMemory,          // a walker listing a folder: throws std::bad_alloc on the
                         // thread that lists it, as an allocation failing there
                         // would (arm it with inject_out_of_memory)
};

// Every later `op` on exactly `path` fails with `errnum`, until cleared.
void inject_fault(FaultOp op, std::string path, int errnum);
// The same for every path below the folder `folder` (not the folder
// itself): a whole drive that cannot do the operation.
void inject_fault_below(FaultOp op, std::string folder, int errnum);
void clear_faults();

// 0 when no fault is armed for (op, path), else its errno. Cheap when
// nothing is armed: the walker asks once per folder.
int injected_fault(FaultOp op, std::string_view path);

// Every later listing of exactly `path` by a walker throws std::bad_alloc
// on whichever thread lists it, the walk's own workers included, until
// cleared.
void inject_out_of_memory(std::string path);
// Throws std::bad_alloc when that is armed for `path`; as cheap as
// injected_fault when nothing is armed.
void raise_injected_out_of_memory(std::string_view path);

// Every later read of a file that RegularFile::open opens at exactly
// `path`, and every piece that stage_copy copies from `path`, first
// calls `hook`, on the reading thread, until cleared: a test holds a read
// there until something else has happened, or counts reads.
using ReadHook = std::function<void()>;
void inject_read_hook(std::string path, ReadHook hook);
// The hook for `path`, null when none is armed; as cheap as injected_fault.
std::shared_ptr<const ReadHook> injected_read_hook(std::string_view path);

// Every later `op` on exactly `path` first calls `hook` where the op says
// so (kNoReplace, kPlaceholder), until cleared: a test does there what
// another program could do at that moment.
void inject_hook(FaultOp op, std::string path, ReadHook hook);
// Calls the hook armed for (op, path), if any; as cheap as injected_fault
// when nothing is armed.
void run_injected_hook(FaultOp op, std::string_view path);

}  // namespace ordalis::platform
