#pragma once
// Copying one file to a new name, and removing a file: what a move onto
// another file system is made of. A copy never replaces anything and never
// leaves half a file behind: the target is created exclusively, and a copy
// that fails after that removes what it wrote.

#include <string>

#include "base/result.h"

namespace ordalis::platform {

struct CopyOptions {
  // Flushes the copy, and the folder that holds its name, to the disk
  // before answering: a move removes its source only once the copy is safe.
  bool sync = false;
};

// Copies the content of the regular file at `from` (a link is followed) to
// a new file at `to`. `to` is created with O_CREAT | O_EXCL, so an entry of
// any kind there (a dangling link included) fails the copy with EEXIST's
// text; a folder, FIFO, socket or device as the source is refused before
// anything is created (EISDIR's or EINVAL's text), so nothing can hang.
// Every write and the close are checked; on any failure after the target
// was created, the target is removed again. The copy keeps the source's
// permission bits (not set-user-ID or set-group-ID: the copy has another
// owner) and its access and modification times. The data goes through
// copy_file_range, and through read and write where the file systems
// cannot do that. Fails with the system text. Faults: kOpenRead on `from`,
// kCreate and kWrite on `to`.
Result<void> copy_new_file(const std::string& from, const std::string& to, CopyOptions options = {});

// Removes the entry at `path` that is not a folder (a link itself, not its
// target). Fails with the system text; fault kRemove.
Result<void> remove_file(const std::string& path);

}  // namespace ordalis::platform
