#pragma once
// The recursive walker that every sequential walk is built on. Depth first,
// the root first, entries of a folder in the order the file system lists
// them, and after a folder's entries a step that leaves it. It never
// follows a link below the root and never leaves the root's file system:
// below the root, a folder on another device or of another mount (a bind
// mount keeps the device) is reported as a link and not entered, so no walk
// wanders into /proc or shows a tree twice. A folder that cannot be listed
// is reported on its entry and the walk goes on. Folders are opened
// relative to their parent, so paths of any length are walked, and at most
// 32 of them are held open at any depth: a deeper folder's
// ancestors are closed once the rest of their listing is read, and opened
// again (the very same folder, or the walk of it ends with an error) when
// the walk returns to them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/fs.h"

namespace ordalis::platform {

// The rules every walker follows, the sequential one and those that read
// on many threads alike.
struct WalkRules {
  // The root is entered when it is a link to a folder (the tools' folder
  // checks follow links); below it links are never followed.
  bool follow_root_link = true;
  // Below the root, entries whose name is hidden (is_hidden_name) are
  // neither yielded nor entered. The root itself is always yielded.
  bool skip_hidden = false;
  // Looked at before each step, the root's included; once set the walk
  // ends as kCancelled. Not owned; may be null.
  const CancelFlag* cancel = nullptr;
};

// One step of the walk: an entry, or the end of a folder's entries.
struct WalkEntry {
  std::string_view path;  // the root joined with the names below it
  std::string_view name;  // the last component (the root: its last component, or the path);
                          // below the root it ends the path, so name.data() is NUL-terminated
  size_t depth;           // 0 for the root
  EntryKind kind;         // kDir only for folders the walk may enter
  bool is_regular;        // a regular file
  FolderHandle folder;    // the open folder that holds the entry; none for the root and leave steps
  // Not 0: the root could not be examined (its kind is then kOther), or
  // this folder could not be opened for listing; the errno. Such a folder
  // is not entered and has no leave step. On a leave step: the listing
  // broke off (what was read of it stands).
  int error = 0;
  // The folder named here (path, name and depth its own) has no entries
  // left. Every folder entered has one, the root's last of all; a folder
  // skipped with skip_current() has none.
  bool leave = false;
};

enum class WalkOutcome {
  kDone,       // every entry was yielded
  kStopped,    // the caller stopped it
  kCancelled,  // the cancel flag was found set
};

// The walk as a sequence the caller pulls from.
class TreeWalker {
 public:
  TreeWalker(std::string root, WalkRules rules);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // The next step, or null once the walk has ended (outcome() says how).
  // The step and its views stay valid until the next call.
  const WalkEntry* next();
  // Does not enter the folder that next() answered last.
  void skip_current();
  // Ends the walk: next() answers null from now on, outcome kStopped.
  void stop();
  WalkOutcome outcome() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

enum class WalkControl {
  kContinue,  // go on; enter the entry when it is a folder
  kSkip,      // do not enter this folder
  kStop,      // end the walk
};

using WalkVisitor = std::function<WalkControl(const WalkEntry&)>;

// The same walk, pushed to a visitor; what it answers for a leave step
// counts only when it is kStop.
WalkOutcome walk_tree(const std::string& root, const WalkRules& rules, const WalkVisitor& visit);

}  // namespace ordalis::platform
