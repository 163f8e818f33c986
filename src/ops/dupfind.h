#pragma once
// The duplicate finder: the sets of files with identical content below a
// folder. Files are narrowed in three stages so that most are never read:
// by size, then by a BLAKE3 digest of their first 8 KiB (the head digest),
// and only files that still match are read whole (the full digest).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

inline constexpr std::string_view kDupPhaseCollect = "collect";
inline constexpr std::string_view kDupPhasePartial = "partial";
inline constexpr std::string_view kDupPhaseFull = "full";

// How many files go between two progress reports of one phase.
inline constexpr uint64_t kDupProgressStep = 64;

// How much of each file the head digest covers.
inline constexpr size_t kDupHeadBytes = 8192;

struct DupOptions {
  uint64_t min_size = 0;  // bytes; smaller files are ignored
  bool skip_hidden = false;
};

// One file of a result group. Text fields are page text (bad bytes of a
// name replaced by U+FFFD).
struct DupFile {
  std::string path;
  std::string name;  // the last component of `path`; "" when it has none
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970 UTC; 0 when earlier
};

// Two or more files with the same content, ordered by path (byte order).
struct DupGroup {
  std::string hash;  // BLAKE3 of the whole content, 64 lower-case hex digits
  uint64_t size = 0;
  std::vector<DupFile> files;
};

// What one run did: lets tests see which files were opened, and the
// benchmark show where the time went.
struct DupStats {
  uint64_t candidates = 0;   // files kept by the walk
  uint64_t head_total = 0;   // files sharing their size with another
  uint64_t head_reads = 0;   // files opened for their head digest
  uint64_t full_total = 0;   // files sharing size and head digest with another
  uint64_t full_done = 0;    // files of those whose full digest is known
  uint64_t whole_reads = 0;  // files opened again to be read whole
};

// The minimum size in bytes for a minimum given in MiB: truncated toward
// zero; negative and NaN give 0, anything at or past 2^64 the largest u64.
uint64_t dup_min_size_bytes(double min_size_mb);

// The duplicate groups below `root` (a folder, or a link to one), largest
// first: by size x file count descending (wrapping in u64), then by hash.
// Links below the root are never followed, nothing but regular files is
// opened, and the walk does not leave the root's file system. Fails only
// cancelled (fail_cancelled); unreadable folders and files are left out.
// `progress` is called from several threads at once.
Result<std::vector<DupGroup>> find_duplicates(const std::string& root, const DupOptions& options,
                                              const CancelFlag& cancel, const ProgressCallback& progress,
                                              DupStats* stats = nullptr);

}  // namespace ordalis
