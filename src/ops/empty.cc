#include "ops/empty.h"

#include <algorithm>

#include "base/text.h"
#include "base/ticker.h"
#include "platform/fs.h"
#include "platform/walk/read_ahead_walk.h"

namespace ordalis {

namespace pf = platform;

namespace {

// The counts of one folder still being walked. The walk goes depth first,
// so the folders being walked are exactly the chain from the root to the
// current one: one stack of tallies, each folder's parent just below it,
// and no folder is looked up by its path (a root sent as "/x/" and "/x"
// is one folder, whatever its spelling).
struct Tally {
  uint64_t files_below = 0;  // entries that count, here and anywhere below
  uint64_t subdirs = 0;      // direct subfolders left so far
  uint64_t empty_subdirs = 0;
  size_t path_len = 0;  // the folder's path is this much of the shared path buffer

  bool empty() const { return files_below == 0 && subdirs == empty_subdirs; }
};

struct Found {
  size_t depth;
  std::string text;
};

}  // namespace

Result<std::vector<std::string>> scan_empty_folders(const std::string& root, std::string_view root_text,
                                                    bool skip_hidden, const CancelFlag& cancel,
                                                    const ProgressCallback& progress) {
  std::vector<Tally> stack;
  // The path of the deepest folder entered; every folder on the stack has
  // its own path as a prefix of it.
  std::string path;
  std::vector<Found> found;
  Ticker ticker(progress, {.step = kEmptyProgressStep});
  // Where the names below the root start in a walked path.
  const size_t below_root = root.ends_with('/') ? root.size() : root.size() + 1;

  // Every step looks at the flag first; files are no steps.
  const auto step = [&] {
    if (cancel.is_set()) return false;
    ticker.tick();
    return true;
  };
  // Leaving the folder on top: everything below it is done.
  const auto leave = [&] {
    if (!step()) return false;
    const Tally done = stack.back();
    stack.pop_back();
    if (stack.empty()) return true;  // the root is never listed
    Tally& parent = stack.back();
    parent.files_below += done.files_below;
    parent.subdirs += 1;
    if (done.empty()) {
      parent.empty_subdirs += 1;
      const std::string_view below = std::string_view(path).substr(below_root, done.path_len - below_root);
      found.push_back({stack.size(), pf::join_path(root_text, lossy_utf8(below))});
    }
    return true;
  };
  // The folders are listed ahead on all cores; the tallies are kept here,
  // in walk order.
  pf::ReadAheadWalk walker(root, {.rules = {.follow_root_link = true, .skip_hidden = skip_hidden, .cancel = &cancel}});
  while (const pf::WalkStep* e = walker.next()) {
    if (e->leave) {
      if (!leave()) return fail_cancelled();
      continue;
    }
    if (e->depth == 0 && e->error != 0 && e->kind != pf::EntryKind::kDir) break;  // the root is gone
    if (e->kind == pf::EntryKind::kDir) {
      if (!step()) return fail_cancelled();
      // A folder that cannot be listed, or not to its end, holds something
      // we cannot see: it and every folder above it stay off the list.
      if (e->error != 0) {
        // Entered and left at once, as a folder that is not empty.
        if (!step()) return fail_cancelled();
        if (!stack.empty()) {
          stack.back().files_below += 1;
          stack.back().subdirs += 1;
        }
        continue;
      }
      if (e->depth == 0) {
        path.assign(root);
      } else {
        path.assign(pf::join_path(walker.folder(), e->name));
      }
      stack.push_back({.path_len = path.size()});
    } else if (stack.empty()) {
      break;  // the root is no folder: nothing below it
    } else if (e->kind == pf::EntryKind::kOther) {
      stack.back().files_below += 1;
    } else if (auto meta = pf::lstat_path(pf::join_path(walker.folder(), e->name));
               meta && meta->kind == pf::EntryKind::kDir) {
      // The walk shows the folder of another mount as a link, but it is
      // not one: moving its parent to the trash would take a whole file
      // system along, so it counts as content.
      stack.back().files_below += 1;
    }
    // Links count as nothing.
  }
  if (walker.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();

  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.depth != b.depth ? a.depth > b.depth : a.text < b.text; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (Found& f : found) out.push_back(std::move(f.text));
  return out;
}

}  // namespace ordalis
