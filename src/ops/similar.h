#pragma once
// The similar-image finder: groups of pictures below a folder that look
// alike although their bytes differ (rescaled, recompressed, converted,
// renamed). Each picture becomes a 64-bit difference hash (similar_hash.h);
// two pictures are similar when their hashes differ in at most
// `threshold` bits, and similarity is made transitive, so a chain A-B-C
// is one group even when A and C are further apart.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

inline constexpr std::string_view kSimilarPhaseDecode = "decode";

// Images between two progress reports of the hashing stage.
inline constexpr uint64_t kSimilarProgressStep = 16;

struct SimilarOptions {
  uint64_t min_size = 10240;   // smaller files are never opened
  uint64_t max_images = 3000;  // the most one run collects
  uint32_t threshold = 10;     // at most 64
  bool skip_hidden = false;
};

// The most hashes can differ by.
inline constexpr uint32_t kMaxSimilarThreshold = 64;

// One picture of a result group. Text fields are page text.
struct SimilarImage {
  std::string path;
  std::string name;  // the last component of `path`; "" when it has none
  uint64_t size = 0;
  int64_t modified = 0;   // seconds since 1970 UTC; 0 when earlier
  uint32_t distance = 0;  // to the group's reference picture
};

// Two or more pictures: the reference (the one the walk met first) and
// the others, by distance, then by name (byte order).
struct SimilarGroup {
  std::vector<SimilarImage> images;
};

struct SimilarReport {
  std::vector<SimilarGroup> groups;  // most pictures first
  uint64_t scanned = 0;              // pictures hashed
  uint64_t failed = 0;               // pictures that could not be read or decoded
  bool truncated = false;            // more than max_images pictures qualified
};

// The groups below `root` (a folder, or a link to one). The walk goes
// depth first in listing order, never follows a link below the root and
// stays on the root's file system and mount; files count when their
// extension is png, jpg, jpeg, gif, bmp, webp, tif or tiff (any letter
// case) and they hold at least min_size bytes, and the paths of one file
// count once. After the walk one report goes out (done 0, current "") when
// anything was collected, then one every kSimilarProgressStep pictures
// hashed, from the hashing workers. A root that is no folder (or is gone)
// has no pictures below it: the report is empty. Fails only cancelled
// (fail_cancelled), when the flag is found set: before each walk entry,
// after the hashing (whose remaining pictures the flag turns into no-ops)
// and before each row of the comparison.
Result<SimilarReport> find_similar_images(const std::string& root, const SimilarOptions& options,
                                          const CancelFlag& cancel, const ProgressCallback& progress);

// The sets of two or more hashes within `threshold` (at most 64) bits of
// each other, chains included: indices into `hashes`, each set in index
// order, the sets in the order of their first member. Looks at the flag
// before each row of the pairwise comparison.
Result<std::vector<std::vector<uint32_t>>> group_similar_hashes(const std::vector<uint64_t>& hashes, uint32_t threshold,
                                                                const CancelFlag& cancel);

// The root of i's set, every index on the way made to point at it.
uint32_t union_find_root(std::vector<uint32_t>& parent, uint32_t i);

}  // namespace ordalis
