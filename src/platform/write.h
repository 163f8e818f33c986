#pragma once
// Changing the file system: new folders and whole-file writes. Nothing here
// replaces an entry it did not mean to: exclusive creation never follows or
// overwrites anything, and a write is reported as failed unless every byte
// and the close went through. A new file is written without a name (or
// under a hidden one where the file system cannot do that) and named only
// once it is whole and on the disk, so nobody, not even after a crash,
// finds half of it under its name.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ordalis::platform {

// Creates one folder; folders above it are not created.
Result<void> make_dir(const std::string& path);

// Makes `path` a folder, creating every missing folder above it first;
// nothing is done when it is one already (links followed). An entry of
// another kind in the way fails the call with EEXIST's text.
Result<void> make_dirs(const std::string& path);

// Writes `content` as the whole of `path`. A link is followed by the
// kernel, never by our own reading of it, so the kernel's guards hold (in
// a sticky folder, a link of another user's is not followed: EACCES); its
// final target gets the content and the link stays, and through a link to
// nothing the kernel makes the target, empty until the content takes its
// place. An existing file must be one the user may write (else the
// system's refusal, EACCES); it is not truncated in place: the content
// goes to a new file beside it, is flushed and takes its place with the
// old file's mode (where the drive keeps modes), so a failure (a full
// disk) leaves the old bytes as they were. A file with more than one
// hard link is written in place instead, so its other names see the new
// content, once the new length is reserved on the disk, so a full disk
// still fails before anything is cut; so is a file that was moved
// between its opening and its replacing. Only a regular file is written:
// a FIFO or a device is refused before anything is written. A missing
// file is made as write_new_file makes one.
Result<void> write_file(const std::string& path, std::string_view content);

enum class CreateOutcome { kWritten, kTaken };

// Creates `path` only when no entry of any kind (a dangling link included)
// has that name, and writes `content`: the file gets the name once it is
// whole and flushed. kTaken when the name was taken, before or while the
// content was written; a failed write leaves nothing.
Result<CreateOutcome> write_new_file(const std::string& path, std::string_view content);

// Writes `content` to a new file beside `path`, flushes it to the disk and
// renames it over `path`: a reader finds the old content or the new, never
// half of either, and two writers at once each write a file of their own.
Result<void> replace_file(const std::string& path, std::string_view content);

// Renames `from` (a file, a folder or a link, renamed as itself) to `to`
// without ever replacing an existing entry: an entry made at `to`
// meanwhile makes the call fail with EEXIST's text instead of being lost;
// a link at `to`, dangling or not, stays. One renameat2 with
// RENAME_NOREPLACE where the file system has the flag; on the drives
// users plug in, which have neither it nor (some) hard links, a hard link
// or a reserved name stands in for it (rename_without_replacing in
// write_internal.h says how, and what is left).
Result<void> rename_no_replace(const std::string& from, const std::string& to);

// A move's rename: rename_no_replace, except that a target on another file
// system (EXDEV) is no failure but kOtherFileSystem, where a move copies.
// Every other refusal is the move's own: copying then would leave a second
// file that the move could not remove.
enum class MoveRename { kRenamed, kOtherFileSystem };
Result<MoveRename> rename_for_move(const std::string& from, const std::string& to);

}  // namespace ordalis::platform
