#include "ops/similar.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/image/decode.h"
#include "ops/similar_hash.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/mount_id.h"
#include "platform/walk/walk.h"

namespace ordalis {

namespace {

namespace pf = platform;

struct ImageCandidate {
  std::string path;  // the OS's bytes
  size_t name_at;    // where the last component starts in `path`
  uint64_t size;
  int64_t modified;
  std::string_view name() const { return std::string_view(path).substr(name_at); }
};

struct Collected {
  std::vector<ImageCandidate> candidates;
  bool truncated = false;
};

// The walk, in listing order: which picture of a group is the reference,
// and which pictures a cut at max_images keeps, both follow it.
Result<Collected> collect_images(const std::string& root, const SimilarOptions& options, const CancelFlag& cancel) {
  Collected out;
  const std::optional<uint64_t> root_mount = pf::mount_id_of(root, true);
  // Paths of one file (hard links) are one picture: trashing "the copy"
  // would free nothing.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  pf::TreeWalker walk(root, {.follow_root_link = true, .skip_hidden = options.skip_hidden, .cancel = &cancel});
  while (const pf::WalkEntry* e = walk.next()) {
    if (e->depth == 0 || e->kind != pf::EntryKind::kOther || !e->is_regular) continue;
    // The name alone rules out most files, before any query.
    if (!image_format_of_name(e->name)) continue;
    auto stat = pf::lstat_at_with_mount(e->folder, e->name.data());
    if (!stat || !stat->meta.is_regular) continue;
    // A file bound over this path from another mount is not this tree's.
    if (root_mount && stat->mount_id && *stat->mount_id != *root_mount) continue;
    const pf::Metadata& m = stat->meta;
    if (m.size < options.min_size) continue;
    if (!seen.insert({m.device, m.inode}).second) continue;
    if (out.candidates.size() >= options.max_images) {
      out.truncated = true;
      walk.stop();
      break;
    }
    out.candidates.push_back({std::string(e->path), e->path.size() - e->name.size(), m.size, m.modified});
  }
  if (walk.outcome() == pf::WalkOutcome::kCancelled) return fail_cancelled();
  return out;
}

// A picture is read only as the size the walk saw: one that changed
// since is not the file that was listed.
Result<uint64_t> hash_candidate(const ImageCandidate& c) {
  auto file = pf::RegularFile::open(c.path);
  if (!file) return fail(std::move(file.error()));
  if (file->metadata().size != c.size) return fail(std::string("changed since the walk"));
  return dhash_image_file(*file, c.name());
}

struct Hashed {
  uint32_t candidate;
  uint64_t hash;
};

SimilarGroup finish_similar_group(const std::vector<uint32_t>& members, const std::vector<Hashed>& hashed,
                                  const std::vector<ImageCandidate>& candidates) {
  SimilarGroup group;
  const uint64_t reference = hashed[members.front()].hash;
  group.images.reserve(members.size());
  for (uint32_t m : members) {
    const ImageCandidate& c = candidates[hashed[m].candidate];
    group.images.push_back(
        {lossy_utf8(c.path), lossy_utf8(c.name()), c.size, c.modified, hash_distance(hashed[m].hash, reference)});
  }
  std::stable_sort(group.images.begin(), group.images.end(), [](const SimilarImage& a, const SimilarImage& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.name < b.name;
  });
  return group;
}

}  // namespace

uint32_t union_find_root(std::vector<uint32_t>& parent, uint32_t i) {
  uint32_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const uint32_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

Result<std::vector<std::vector<uint32_t>>> group_similar_hashes(const std::vector<uint64_t>& hashes, uint32_t threshold,
                                                                const CancelFlag& cancel) {
  const uint32_t n = static_cast<uint32_t>(hashes.size());
  threshold = std::min(threshold, kMaxSimilarThreshold);
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (uint32_t i = 0; i < n; ++i) {
    if (cancel.is_set()) return fail_cancelled();
    const uint64_t hi = hashes[i];
    for (uint32_t j = i + 1; j < n; ++j) {
      if (hash_distance(hi, hashes[j]) > threshold) continue;
      // The lower index's root goes under the higher index's.
      const uint32_t a = union_find_root(parent, i);
      const uint32_t b = union_find_root(parent, j);
      if (a != b) parent[a] = b;
    }
  }
  // Sets in the order of their first member, each in index order.
  std::vector<std::vector<uint32_t>> sets;
  std::vector<int64_t> set_of_root(n, -1);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = union_find_root(parent, i);
    if (set_of_root[r] < 0) {
      set_of_root[r] = static_cast<int64_t>(sets.size());
      sets.emplace_back();
    }
    sets[static_cast<size_t>(set_of_root[r])].push_back(i);
  }
  std::erase_if(sets, [](const std::vector<uint32_t>& s) { return s.size() < 2; });
  return sets;
}

Result<SimilarReport> find_similar_images(const std::string& root, const SimilarOptions& options,
                                          const CancelFlag& cancel, const ProgressCallback& progress) {
  auto collected = collect_images(root, options, cancel);
  if (!collected) return fail(std::move(collected.error()));
  const std::vector<ImageCandidate>& candidates = collected->candidates;
  SimilarReport report;
  if (candidates.empty()) return report;

  const uint64_t total = candidates.size();
  Ticker ticker(progress, {.step = kSimilarProgressStep, .phase = kSimilarPhaseDecode, .total = total});
  ticker.report(0, std::string_view());
  std::vector<std::optional<uint64_t>> hashes(candidates.size());
  std::atomic<uint64_t> failed{0};
  // Biggest files first, so that no large picture starts last and holds
  // up the end; the results keep the walk's order whatever the workers do.
  std::vector<uint32_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return candidates[a].size > candidates[b].size; });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, order.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t k = r.begin(); k != r.end(); ++k) {
      if (cancel.is_set()) return;
      const ImageCandidate& c = candidates[order[k]];
      Result<uint64_t> hash = hash_candidate(c);
      ticker.tick(c.name());
      if (hash) {
        hashes[order[k]] = *hash;
      } else {
        failed.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
  if (cancel.is_set()) return fail_cancelled();

  std::vector<Hashed> hashed;
  std::vector<uint64_t> values;
  for (uint32_t i = 0; i < hashes.size(); ++i) {
    if (!hashes[i]) continue;
    hashed.push_back({i, *hashes[i]});
    values.push_back(*hashes[i]);
  }
  auto sets = group_similar_hashes(values, options.threshold, cancel);
  if (!sets) return fail(std::move(sets.error()));
  for (const std::vector<uint32_t>& members : *sets)
    report.groups.push_back(finish_similar_group(members, hashed, candidates));
  std::stable_sort(report.groups.begin(), report.groups.end(),
                   [](const SimilarGroup& a, const SimilarGroup& b) { return a.images.size() > b.images.size(); });
  report.scanned = hashed.size();
  report.failed = failed.load();
  report.truncated = collected->truncated;
  return report;
}

}  // namespace ordalis
