#include "ops/disk.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "base/ticker.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace ordalis {

namespace pf = platform;

namespace {

// The 50 largest files met so far, as a heap whose top is the pair to give
// up next: the smallest size, and among equal sizes the first path.
class LargestSet {
 public:
  // Whether a file of this size would enter: asked before its path is
  // built, so most files never have one.
  bool wants(uint64_t size) const { return heap_.size() < kDiskLargestCount || size > heap_.front().size; }

  void add(uint64_t size, std::string path) {
    if (heap_.size() == kDiskLargestCount) {
      std::pop_heap(heap_.begin(), heap_.end(), gives_up_later);
      heap_.back() = LargestPair{size, std::move(path)};
    } else {
      heap_.push_back(LargestPair{size, std::move(path)});
    }
    std::push_heap(heap_.begin(), heap_.end(), gives_up_later);
  }

  std::vector<LargestFile> files() const {
    std::vector<const LargestPair*> pairs;
    for (const LargestPair& p : heap_) pairs.push_back(&p);
    std::sort(pairs.begin(), pairs.end(), [](const LargestPair* a, const LargestPair* b) {
      if (a->size != b->size) return a->size > b->size;
      return pf::path_order_less(a->path, b->path);
    });
    std::vector<LargestFile> out;
    out.reserve(pairs.size());
    for (const LargestPair* p : pairs) out.push_back(to_largest_file(*p));
    return out;
  }

 private:
  // The heap's order: the pair given up first is the greatest.
  static bool gives_up_later(const LargestPair& a, const LargestPair& b) {
    if (a.size != b.size) return a.size > b.size;
    return pf::path_order_less(b.path, a.path);
  }
  std::vector<LargestPair> heap_;
};

struct Totals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  Totals& operator+=(const Totals& o) {
    bytes += o.bytes;
    files += o.files;
    return *this;
  }
};

// What the walk leaves for the second listing of the root.
struct Walked {
  Totals all;
  // The totals of the root's direct sub-folders that the walk entered, by
  // name; a folder it did not enter counts as nothing.
  std::unordered_map<std::string, Totals> children;
  LargestSet largest;
};

// The walk as a stack of steps would take it: a folder's Enter and its own
// Exit right after its listing, its entries, then the Exit that carries
// its totals up. The totals live on a stack of accumulators, one per open
// folder, so no path is looked up per file.
Result<Walked> walk_tree(const std::string& root, bool skip_hidden, const ProgressCallback& progress,
                         const CancelFlag& cancel, DiskSeams* seams) {
  Walked out;
  Ticker ticker(progress, {.step = kDiskProgressStep});
  // The flag is tested before each step; a folder whose listing fails has
  // a step of its own that is tested but not counted.
  const auto step = [&](std::string_view name) -> bool {
    if (cancel.is_set()) return false;
    ticker.tick(name);
    return true;
  };
  pf::ReadAheadWalk walk(root, {.rules = {.follow_root_link = true, .skip_hidden = skip_hidden, .cancel = &cancel},
                                .sizes = true,
                                .hook = seams != nullptr ? seams->listing_order : pf::ListingHook{}});
  std::vector<Totals> open;  // one per folder entered, the root first
  while (const pf::WalkStep* s = walk.next()) {
    if (s->depth == 0) {
      if (s->leave || s->error != 0) continue;  // the root's only Exit came right after its listing
      const std::string_view name = pf::last_component(root).value_or("");
      if (!step(name) || !step(name)) return fail_cancelled();
      open.emplace_back();
      continue;
    }
    if (s->leave) {
      const Totals done = open.back();
      open.pop_back();
      open.back() += done;
      if (s->depth == 1) out.children[std::string(s->name)] = done;
      if (!step(s->name)) return fail_cancelled();
      continue;
    }
    switch (s->kind) {
      case pf::EntryKind::kLink: break;  // never followed, never counted
      case pf::EntryKind::kDir:
        if (s->error != 0) {
          // Its Enter is dropped; the Exit its parent pushed adds nothing.
          if (!step(s->name)) return fail_cancelled();
        } else {
          if (!step(s->name) || !step(s->name)) return fail_cancelled();
          open.emplace_back();
        }
        break;
      case pf::EntryKind::kOther: {
        if (cancel.is_set()) return fail_cancelled();
        open.back() += Totals{s->size, 1};
        out.all += Totals{s->size, 1};
        if (out.largest.wants(s->size)) out.largest.add(s->size, pf::join_path(walk.folder(), s->name));
        ticker.tick(s->name);
        break;
      }
    }
  }
  if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  if (seams != nullptr) seams->steps = ticker.count();
  return out;
}

}  // namespace

LargestFile to_largest_file(const LargestPair& pair) {
  return LargestFile{lossy_utf8(pair.path), lossy_utf8(pf::last_component(pair.path).value_or("")), pair.size};
}

std::string unreadable_dir_error(std::string_view dir_text, std::string_view system_error) {
  std::string out = "无法读取目录 ";
  out.append(dir_text);
  out.append(": ");
  out.append(system_error);
  return out;
}

Result<DiskReport> scan_disk_usage(const std::string& root, std::string_view root_text, bool skip_hidden,
                                   const ProgressCallback& progress, const CancelFlag& cancel, DiskSeams* seams) {
  auto walked = walk_tree(root, skip_hidden, progress, cancel, seams);
  if (!walked) return fail(std::move(walked.error()));

  // The children come from a listing of their own, which shows what the
  // walk leaves out: links (a link to a folder as a folder of size 0) and
  // folders of other file systems.
  auto listing = pf::list_directory_sized(root, true);
  if (!listing) return fail(unreadable_dir_error(root_text, listing.error()));
  DiskReport report;
  report.root = std::string(root_text);
  report.total_size = walked->all.bytes;
  report.total_files = walked->all.files;
  report.children.reserve(listing->size());
  for (const pf::SizedDirEntry& e : *listing) {
    const std::string& name = e.entry.name;
    if (skip_hidden && pf::is_hidden_name(name)) continue;
    const std::string path = pf::join_path(root, name);
    bool is_dir = e.entry.kind == pf::EntryKind::kDir;
    if (e.entry.kind == pf::EntryKind::kLink) {
      auto target = pf::stat_path(path);
      is_dir = target && target->kind == pf::EntryKind::kDir;
    }
    DiskChild child{lossy_utf8(path), lossy_utf8(name), is_dir, e.size, 1};
    if (is_dir) {
      const auto it = walked->children.find(name);
      const Totals t = it == walked->children.end() ? Totals{} : it->second;
      child.size = t.bytes;
      child.files = t.files;
    }
    report.children.push_back(std::move(child));
  }
  std::stable_sort(report.children.begin(), report.children.end(), [](const DiskChild& a, const DiskChild& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.name < b.name;
  });
  report.largest = walked->largest.files();
  return report;
}

}  // namespace ordalis
