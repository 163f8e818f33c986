#pragma once
// The recursive walker that every tool's walk is built on. Depth first, the
// root first. It never follows a link below the root and never leaves the
// root's file system: below the root, a folder on another device or of
// another mount (a bind mount keeps the device) is reported as a link and
// not entered, so no walk wanders into /proc or shows a tree twice. A folder that cannot be listed is reported to on_error and
// the walk goes on.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs.h"

namespace ordalis::platform {

struct WalkEntry {
  std::string_view path;  // the root joined with the names below it; valid during the call
  std::string_view name;  // the last component (the root: its last component, or the path);
                          // below the root it ends the path, so name.data() is NUL-terminated
  size_t depth;           // 0 for the root
  EntryKind kind;         // kDir only for folders the walk may enter
  bool is_regular;        // a regular file
  int dir_fd;             // the open folder that holds the entry; -1 for the root
};

enum class WalkControl {
  kContinue,  // go on; enter the entry when it is a folder
  kSkip,      // do not enter this folder
  kStop,      // end the walk
};

struct WalkOptions {
  // The root is entered when it is a link to a folder (the tools' folder
  // checks follow links); below it links are never followed.
  bool follow_root_link = true;
};

using WalkVisitor = std::function<WalkControl(const WalkEntry&)>;
using WalkErrorHandler = std::function<void(std::string_view path, int errnum)>;

// Walks `root`. Answers false when it was stopped by kStop.
bool walk_tree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
               const WalkErrorHandler& on_error = {});

}  // namespace ordalis::platform
