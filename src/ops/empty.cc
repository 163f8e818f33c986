#include "ops/empty.h"

#include <algorithm>
#include <any>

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
  // The folders are listed ahead on all cores, where each listing's
  // content is counted and all but its sub-folders dropped; the tallies
  // are kept here, in walk order.
  const auto count_content = [](pf::FolderListing& listing, const pf::ListedFolder&) {
    uint64_t content = 0;
    std::erase_if(listing.entries, [&](const pf::ListedEntry& e) {
      if (e.kind == pf::EntryKind::kDir) return false;
      // The walk shows the folder of another mount as a link, but it is
      // not one: moving its parent to the trash would take a whole file
      // system along, so it counts as content. Links count as nothing.
      if (e.kind == pf::EntryKind::kOther || e.elsewhere) ++content;
      return true;
    });
    listing.note = content;
  };
  pf::ReadAheadWalk walker(root, {.rules = {.follow_root_link = true, .skip_hidden = skip_hidden, .cancel = &cancel},
                                  .hook = count_content});
  while (const pf::WalkStep* e = walker.next()) {
    if (e->leave) {
      // What the folder held itself; a listing that broke off part-way
      // holds something we cannot see, as one that cannot be read at all.
      if (const pf::FolderListing* left = walker.listing(); left != nullptr && left->note.has_value()) {
        stack.back().files_below += std::any_cast<uint64_t>(left->note);
      }
      if (e->error != 0) stack.back().files_below += 1;
      if (!leave()) return fail_cancelled();
      continue;
    }
    if (e->depth == 0 && e->error != 0 && e->kind != pf::EntryKind::kDir) break;  // the root is gone
    if (e->kind != pf::EntryKind::kDir) break;  // the root is no folder: nothing below it
    if (!step()) return fail_cancelled();
    // A folder that cannot be listed holds something we cannot see: it and
    // every folder above it stay off the list.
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
