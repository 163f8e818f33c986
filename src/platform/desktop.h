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

// Shows `folder` in the desktop's file manager: through its
// org.freedesktop.FileManager1 interface (ShowFolders) where the session
// bus has one, else by starting the desktop's handler for folders. Either
// way the path is looked at again first and refused unless it is still a
// folder (links followed; ENOTDIR's text for anything else), so a folder
// replaced by a file meanwhile never reaches a program that would open
// the file. Started, not waited for; no shell is involved, and the path
// travels as an absolute file:// URI, so nothing in it can become an
// option. A file manager on the bus that refuses the request has the
// folder's handler started instead, once the caller's main loop hears it.
Result<void> open_in_file_manager(const std::string& folder);

// The file:// URI of a path, made absolute against the working folder.
std::string file_uri(const std::string& path);

}  // namespace ordalis::platform
