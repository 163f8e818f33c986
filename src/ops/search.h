#pragma once
// Search: the files below a folder whose name, whose text content, or both
// match a substring (letter case ignored) or a regular expression. Hits
// come in the order of the walk and stop at a limit. The search changes
// nothing on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "ops/search_text.h"

namespace ordalis {

inline constexpr std::string_view kSearchNoPattern = "名称与内容模式至少填一项";
inline constexpr uint64_t kSearchMaxContentBytes = 10485760;
inline constexpr uint64_t kSearchMaxHits = 5000;
// Progress goes out every this many examined files.
inline constexpr uint64_t kSearchProgressStep = 256;

struct SearchOptions {
  std::string name_pattern;                             // "" for no name condition; not trimmed
  std::string content_pattern;                          // "" for no content condition; not trimmed
  uint64_t max_content_bytes = kSearchMaxContentBytes;  // larger files are not read
  uint64_t max_hits = kSearchMaxHits;
  bool name_is_regex = false;
  bool content_is_regex = false;
  bool skip_hidden = false;
};

// Text fields are page text (bad bytes of a name as U+FFFD).
struct SearchHit {
  std::string path;  // the root joined with the file's path below it
  std::string name;
  uint64_t size = 0;                    // 0 when the metadata cannot be read
  int64_t modified = 0;                 // seconds since 1970 UTC; 0 when earlier or unknown
  std::optional<MatchLine> match_line;  // none without a content condition
};

struct SearchResult {
  std::vector<SearchHit> hits;  // in walk order
  bool truncated = false;       // the walk stopped at max_hits
};

// What one run did, for tests: which files were opened for their content.
struct SearchStats {
  uint64_t opened = 0;
};

// "名称正则无效: {}" / "内容正则无效: {}" with the engine's description.
std::string invalid_name_regex_error(std::string_view engine_error);
std::string invalid_content_regex_error(std::string_view engine_error);

// Searches below `root` (a folder, or a link to one), depth first, each
// folder's entries in listing order. Fails before the walk with
// kSearchNoPattern when both patterns are empty, then with the name's and
// then the content's compile error; during it only cancelled
// (fail_cancelled; the flag is polled before each entry). Folders and links are neither
// examined nor counted; links are never followed below the root, hidden
// entries are left out with skip_hidden. Every other entry is examined
// and counted; progress (done, current name) goes out at each multiple of
// kSearchProgressStep, in walk order. A name-only search opens no file.
// Content is read only from regular files (opened without following a
// link and without blocking) of 1 to max_content_bytes bytes, at most
// their size when opened; a zero byte makes a file no text. Files are read
// on all cores; hits, progress and the stop at max_hits stay as one
// thread in walk order would have them. `detect` guesses the encoding of
// texts that are not UTF-8 (tests put their own in).
Result<SearchResult> search_files(const std::string& root, const SearchOptions& options,
                                  const ProgressCallback& progress, const CancelFlag& cancel,
                                  const EncodingDetector& detect = detect_legacy_encoding,
                                  SearchStats* stats = nullptr);

}  // namespace ordalis
