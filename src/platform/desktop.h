#pragma once
// What the desktop does for us: the trash and the file manager.

#include <string>

#include "base/result.h"

namespace ordalis::platform {

// Moves one path (a file, or a folder with everything in it; a link itself,
// not its target) to the freedesktop trash, from where it can be restored.
// Never deletes instead. The failure text is one line:
// "Trash operation failed: " and the reason.
Result<void> move_to_trash(const std::string& path);

// Shows `folder` in the desktop's file manager (the default handler of its
// file:// URI). Started, not waited for; no shell is involved, and the path
// travels as an absolute URI, so nothing in it can become an option.
Result<void> open_in_file_manager(const std::string& folder);

// The file:// URI of a path, made absolute against the working folder.
std::string file_uri(const std::string& path);

}  // namespace ordalis::platform
