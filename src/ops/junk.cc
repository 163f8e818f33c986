// The junk scan: one parallel walk whose per-folder hook prunes protected
// folders and reads the metadata of the files a rule takes, while the
// calling thread counts, applies the age rule and keeps the items.

#include "ops/junk.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/ticker.h"
#include "platform/fs.h"
#include "platform/walk/parallel_walk.h"

namespace ordalis {

namespace {

namespace pf = platform;

uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// Runs on the walker's threads, on every entry list before any of its
// entries is yielded or entered. Only shared read-only data and the atomic
// counter are touched. A file that some rule takes gets its own metadata
// here, relative to the open folder, so the calling thread never looks a
// path up; a file left without metadata is one no rule took or one that
// could not be read, and is not listed either way.
void junk_read_dir_hook(pf::WalkBatch& batch, pf::FolderHandle folder, const std::vector<std::string>& prefixes,
                        const std::vector<JunkMatcher>& matchers, std::atomic<uint64_t>& skipped_protected) {
  std::erase_if(batch.entries, [&](pf::ParallelEntry& e) {
    if (e.error != 0) return true;
    if (e.kind == pf::EntryKind::kDir) {
      if (!protecting_prefix(batch.path_of(e), prefixes)) return false;
      skipped_protected.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (e.kind == pf::EntryKind::kOther && first_junk_match(matchers, e.name) != nullptr) {
      const std::string path = batch.path_of(e);
      auto meta = folder ? pf::lstat_at(folder, e.name.c_str(), path) : pf::lstat_path(path);
      if (meta) e.meta = *meta;
    }
    return false;
  });
}

}  // namespace

Result<JunkReport> scan_junk(const std::string& root, const std::vector<std::string>& group_ids,
                             const JunkOptions& options, const ProgressCallback& progress, const CancelFlag& cancel) {
  return scan_junk(root, group_ids, options, default_protected_prefixes(), progress, cancel);
}

Result<JunkReport> scan_junk(const std::string& root, const std::vector<std::string>& group_ids,
                             const JunkOptions& options, const std::vector<std::string>& prefixes,
                             const ProgressCallback& progress, const CancelFlag& cancel) {
  const std::vector<JunkRuleGroup> groups = enabled_groups(builtin_junk_groups(), group_ids);
  if (groups.empty()) return fail(std::string(kNoJunkGroupText));
  const std::vector<JunkMatcher> matchers = junk_matchers(groups);
  const uint64_t now = now_seconds();

  JunkReport report;
  std::atomic<uint64_t> skipped_protected{0};
  Ticker scanned(progress, {.step = kJunkProgressStep});
  {
    pf::ParallelWalkOptions walk_options;
    // A root that is itself a link is yielded as a link, never entered.
    walk_options.rules = {.follow_root_link = false, .skip_hidden = options.skip_hidden, .cancel = &cancel};
    walk_options.hook = [&](pf::WalkBatch& batch, pf::FolderHandle folder) {
      junk_read_dir_hook(batch, folder, prefixes, matchers, skipped_protected);
    };
    // Leaving this block stops and joins the walk's workers, on every path.
    pf::ParallelWalk walk(root, std::move(walk_options));
    for (;;) {
      if (cancel.is_set()) return fail_cancelled();
      auto item = walk.next();
      if (!item) break;
      const pf::ParallelEntry& e = *item->entry;
      // Folders, links and what could not be read are not files; nor is
      // a root that is no folder, which has nothing below it.
      if (e.error != 0 || e.kind != pf::EntryKind::kOther || e.depth == 0) continue;
      scanned.tick(e.name);
      if (!e.meta) continue;
      const JunkMatcher* m = first_junk_match(matchers, e.name);
      if (m == nullptr) continue;
      if (m->age_checked && junk_too_recent(e.meta->modified, options.min_age_days, now)) {
        ++report.skipped_age;
        continue;
      }
      report.items.push_back(
          {lossy_utf8(item->batch->path_of(e)), lossy_utf8(e.name), e.meta->size, m->group, m->text});
    }
    if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  }

  std::stable_sort(report.items.begin(), report.items.end(), [](const JunkItem& a, const JunkItem& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  report.count = report.items.size();
  for (const JunkItem& i : report.items) report.total_bytes += i.size;
  report.skipped_protected = skipped_protected.load();
  report.scanned = scanned.count();
  return report;
}

}  // namespace ordalis
