#pragma once
// Changing the file system: new folders and whole-file writes. Nothing here
// replaces an entry it did not mean to: exclusive creation never follows or
// overwrites anything, and a write is reported as failed unless every byte
// and the close went through.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ordalis::platform {

// Creates one folder; folders above it are not created.
Result<void> make_dir(const std::string& path);

// Creates `path` or truncates it, following links, and writes `content`.
// Only a regular file is written: a FIFO or a device is refused before
// anything is truncated.
Result<void> write_file(const std::string& path, std::string_view content);

enum class CreateOutcome { kWritten, kTaken };

// Creates `path` only when no entry of any kind (a dangling link included)
// has that name, and writes `content`. kTaken when the name was taken; on
// a failed write the new file is removed again.
Result<CreateOutcome> write_new_file(const std::string& path, std::string_view content);

// Writes `content` to a new file beside `path`, flushes it to the disk and
// renames it over `path`: a reader finds the old content or the new, never
// half of either, and two writers at once each use a name of their own.
Result<void> replace_file(const std::string& path, std::string_view content);

}  // namespace ordalis::platform
