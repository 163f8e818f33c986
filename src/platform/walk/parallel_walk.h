#pragma once
// The parallel walker: folders are read on a pool of threads that the walk
// makes for itself, and their entries reach the caller's thread in batches
// through a bounded queue. It follows the sequential walker's rules (no
// link below the root is followed, no other file system or mount is
// entered, hidden entries left out on request) but promises no order: its
// callers sort what they keep. A caller-supplied hook sees every folder's
// entry list on the worker that read it, before any of its entries is
// yielded or entered, and may remove entries (a removed folder is not
// entered). The hook may also read what it needs of each entry there,
// relative to the open folder, where no full path has to be looked up.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "platform/fs.h"
#include "platform/walk/walk.h"

namespace ordalis::platform {

struct ParallelEntry {
  std::string name;                    // the last component; for the root, the root's path as given
  uint32_t depth = 0;                  // 0 for the root
  EntryKind kind = EntryKind::kOther;  // kDir only for folders the walk may enter
  bool is_regular = false;
  // Not 0: this entry could not be read, or (for a folder) could not be
  // listed; the errno. Such an entry is never entered.
  int error = 0;
  // The entry's own metadata (a link's, not its target's), read on the
  // worker when the walk was asked for it and the read worked.
  std::optional<Metadata> meta;
  // A folder's identity as its listing saw it: the folder read later must
  // be the same one.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// One folder's entries, or the root's one-entry list. A folder that
// cannot be listed comes as a batch of its parent holding the folder alone,
// with `error` set (the hook does not see it).
struct WalkBatch {
  std::string dir;  // the folder's path; "" for the root's list
  std::vector<ParallelEntry> entries;
  // Not 0: the folder's listing broke off (the errno); what was read of it
  // stands.
  int error = 0;

  // The full path of one of its entries.
  std::string path_of(const ParallelEntry& e) const { return dir.empty() ? e.name : join_path(dir, e.name); }
};

// Runs on the walker's threads, possibly several at once. `folder` is the
// open folder of the batch (none for the root's list). Remove entries from
// `batch.entries` to leave them out; the order of the rest is kept.
using FolderHook = std::function<void(WalkBatch& batch, FolderHandle folder)>;

struct ParallelWalkOptions {
  // The sequential walker's rules; the hook never sees a hidden entry that
  // is left out. The workers look at the cancel flag between entries, and
  // next() before each entry.
  WalkRules rules;
  // Every entry that is not a folder gets `meta` (one lstat relative to its
  // open folder, on the worker).
  bool stat_entries = false;
  FolderHook hook;
  // Worker threads; 0 means one per core this process may use (at most 16).
  // With one, the caller reads each folder itself as it asks for the next.
  unsigned threads = 0;
};

class ParallelWalk {
 public:
  ParallelWalk(std::string root, ParallelWalkOptions options);
  // Stops the workers and joins them: no thread of the walk outlives it.
  ~ParallelWalk();
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // The next batch, in the order the workers finished them; false once the
  // walk has ended (outcome() says how). A batch may be empty.
  bool next_batch(WalkBatch& out);

  // Entry by entry, for callers that take one item at a time: the next
  // entry and its batch, or null at the end. Valid until the next call.
  struct Item {
    const WalkBatch* batch;
    const ParallelEntry* entry;
  };
  std::optional<Item> next();

  WalkOutcome outcome() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::deque<WalkBatch> taken_;  // batches taken from the queue, not yet handed out
  WalkBatch current_;
  size_t at_ = 0;
  bool cancelled_ = false;
};

}  // namespace ordalis::platform
