#pragma once
// A walk in exactly the sequential walker's order (depth first, the root
// first, each folder's entries in listing order) whose folders are read
// ahead on a pool of threads that the walk makes for itself. For tools
// whose results depend on the order in which entries are met and that
// still want every core reading: the workers list the folders the caller
// will need next, read each entry's own metadata there relative to the
// open folder, and run the tool's own work on each listing (the hook);
// the caller takes one finished folder after another in walk order, as
// if it had listed them itself.
//
// The workers read the folders in the order the caller will come to them,
// and while a worker is there the caller never lists a folder itself: it
// waits for the worker. How far they may run ahead is bounded, so the
// walk holds no more of the tree than that, however fast they are and
// however slow the caller. The pool starts small and grows while the
// caller finds itself waiting with every worker busy, up to its limit: a
// caller with much work of its own per entry needs few.
//
// The rules are the sequential walker's: links below the root are never
// followed, a folder of another file system or mount below the root is
// reported as a link and not entered, hidden entries below the root are
// left out on request. A folder that cannot be listed is reported on its
// entry (`error`) and not entered; one whose listing breaks off, on its
// leave step.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "platform/fs.h"
#include "platform/walk/walk.h"

namespace ordalis::platform {

// One entry of a listed folder.
struct ListedEntry {
  uint32_t name_at = 0;  // where its name starts in the listing's `names`
  uint32_t name_len = 0;
  EntryKind kind = EntryKind::kOther;  // kDir only for folders the walk may enter
  bool is_regular = false;
  // A folder of another file system or mount: reported as a link (kLink)
  // and never entered, but no link.
  bool elsewhere = false;
  // The hook's word on the entry, for the caller: WalkStep::mark.
  uint32_t mark = 0;
  uint64_t size = 0;   // the entry's own size (a link's, not its target's); 0 for folders
  uint64_t inode = 0;  // for folders: the one the listing saw, so the folder entered is that one
};

// One folder's entries as a worker read them, in listing order.
struct FolderListing {
  std::string names;  // every name, each followed by a NUL
  std::vector<ListedEntry> entries;
  // What the hook made of the folder as a whole, for the caller
  // (ReadAheadWalk::listing()).
  std::any note;

  std::string_view name(const ListedEntry& e) const { return {names.data() + e.name_at, e.name_len}; }
};

// The folder a listing is of, as the hook sees it.
struct ListedFolder {
  std::string_view path;  // the root joined with the names below it
  uint32_t depth = 0;     // of the folder itself: 0 for the root
  FolderHandle folder;    // open while the hook runs: its entries may be read relative to it
};

// Sees every folder's listing before the walk yields or enters any of its
// entries, on whichever thread read the folder (several at once): the
// place for a tool's own work on each entry, which then runs on all cores.
// May reorder entries or remove them (a removed folder is not entered),
// mark them, and leave a note on the listing. Tests use it to fix the
// listing order, which a real file system does not let them choose.
using ListingHook = std::function<void(FolderListing&, const ListedFolder&)>;

struct ReadAheadOptions {
  // The sequential walker's rules. The workers look at the cancel flag
  // between entries, and next() before each entry.
  WalkRules rules;
  // Every entry that is not a folder gets its own size (one lstat relative
  // to its open folder, on the worker); an entry that is gone by then is
  // left out. Without it sizes are 0 and no entry is queried unless the
  // listing does not tell its kind.
  bool sizes = false;
  ListingHook hook;
  // Worker threads at most; 0 means one per core this process may use (at
  // most 16), and none where it may use only one: the caller then reads
  // every folder itself, and runs the hook.
  unsigned threads = 0;
};

// What next() answers: an entry, or the end of a folder's entries.
struct WalkStep {
  bool leave = false;     // the folder named here has no entries left
  std::string_view name;  // the entry's name (the root: its last component, or the path)
  uint32_t depth = 0;     // 0 for the root; a folder's entries are one deeper
  EntryKind kind = EntryKind::kOther;
  bool is_regular = false;
  uint64_t size = 0;
  uint32_t mark = 0;  // the hook's mark on the entry
  // Not 0: the root could not be examined, or a folder could not be
  // listed (the errno); such a folder is not entered and has no leave
  // step. On a leave step: the folder's listing broke off (what was read
  // of it stands).
  int error = 0;
};

class ReadAheadWalk {
 public:
  ReadAheadWalk(std::string root, ReadAheadOptions options);
  // Stops the workers and joins them: no thread of the walk outlives it.
  ~ReadAheadWalk();
  ReadAheadWalk(const ReadAheadWalk&) = delete;
  ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;

  // The root first; after a folder's entry come its entries and then its
  // leave step (the root's too), unless it could not be listed. Null once
  // the walk has ended (outcome() says how). Valid until the next call.
  const WalkStep* next();
  // The path of the folder that holds the step's entry ("" for the root);
  // for a leave step, of the folder that holds the folder left.
  std::string_view folder() const;
  // The listing of the folder that holds the step's entry (null for the
  // root); for a leave step, of the folder left. Valid until the next
  // call; the caller may take what it needs of it (its note).
  FolderListing* listing();
  WalkOutcome outcome() const;

  struct Shared;
  struct Node;

 private:
  struct Frame;
  std::shared_ptr<Shared> shared_;
  std::vector<Frame> frames_;
  std::string root_;
  std::string path_;  // the folder of the current step
  WalkStep step_;
  std::shared_ptr<Node> pending_;  // the folder answered last, entered on the next call
  std::shared_ptr<Node> left_;     // the folder of the last leave step
  bool started_ = false;
  bool ended_ = false;
  WalkOutcome outcome_ = WalkOutcome::kDone;
};

}  // namespace ordalis::platform
