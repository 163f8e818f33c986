#pragma once
// Copying one file to a new name, and removing a file: what a move onto
// another file system is made of. A copy never replaces anything and never
// leaves half a file behind: it is written without a name (or under a
// hidden one where the file system cannot do that) and gets its own only
// once it is whole and on the disk.

#include <string>

#include "base/result.h"

namespace ordalis::platform {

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
// another owner) and its access and modification times. Fails with the
// system text. Faults: kOpenRead on `from`, kCreate, kUnnamedFile, kWrite
// and kNoReplace on `to`; the read hook of `from` before each piece.
Result<void> copy_new_file(const std::string& from, const std::string& to, CopyOptions options = {});

// For a process that is ending: every copy in progress stops after the
// piece it is at, discards what it wrote and fails with ECANCELED's text,
// and every later copy fails so at once. There is no way back.
void abandon_copies();

// Removes the entry at `path` that is not a folder (a link itself, not its
// target). Fails with the system text; fault kRemove.
Result<void> remove_file(const std::string& path);

}  // namespace ordalis::platform
