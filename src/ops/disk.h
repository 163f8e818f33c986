#pragma once
// Disk usage: how the bytes below one folder are spread. One walk adds
// every file's size into the totals of the folders above it and keeps the
// 50 largest files; a second listing of the folder then gives its direct
// children with their totals. Nothing on disk is changed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/walk/read_ahead_walk.h"

namespace ordalis {

// A progress report at every multiple of this many walk steps.
inline constexpr uint64_t kDiskProgressStep = 256;
// How many of the largest files the report keeps.
inline constexpr size_t kDiskLargestCount = 50;

// Text fields are page text: names from the file system with bad bytes
// replaced by U+FFFD.
struct DiskChild {
  std::string path;  // the folder joined with the child's name
  std::string name;
  bool is_dir = false;  // a folder, links followed: a link to a folder is one
  uint64_t size = 0;    // a folder's total below it; anything else its own size
  uint64_t files = 0;   // a folder's file count below it; anything else 1
};

struct LargestFile {
  std::string path;
  std::string name;  // the last component of `path`; "" when it has none
  uint64_t size = 0;
};

struct DiskReport {
  std::string root;  // the folder's text exactly as the page sent it
  uint64_t total_size = 0;
  uint64_t total_files = 0;
  std::vector<DiskChild> children;   // largest first, equal sizes by name (byte order)
  std::vector<LargestFile> largest;  // largest first, equal sizes in path order
};

// One pair of the largest set: a file's size and its path as the walk
// built it (the OS's bytes).
struct LargestPair {
  uint64_t size = 0;
  std::string path;
};

LargestFile to_largest_file(const LargestPair& pair);

// "无法读取目录 {}: {}": the folder's page text and the system's error text.
std::string unreadable_dir_error(std::string_view dir_text, std::string_view system_error);

// What tests steer and see of a scan.
struct DiskSeams {
  // Reorders each folder's entries before the walk meets them: the order
  // of a real listing cannot be chosen.
  platform::ListingHook listing_order;
  uint64_t steps = 0;  // the walk's step count at its end
};

// Measures the tree below `root` (a folder, or a link to one, which is
// measured through the link); `root_text` is the page's text for it,
// which the report and the error texts carry.
//
// Every entry below that is not a folder or a link counts as one file of
// its own size (lstat); links are never followed, folders of another file
// system or mount are not entered, and with `skip_hidden` hidden entries
// are left out. Walk steps are counted as one per file, three per folder
// below the root whose listing opens, one per folder that cannot be
// listed, and two for the root; `progress` gets {done, current} each time
// the count reaches a multiple of kDiskProgressStep, with the name of the
// step's entry, and once the walk is over no report follows. `cancel` is
// tested before each step (fail_cancelled). The largest set takes a file when it
// holds fewer than 50 or the file is strictly larger than its smallest;
// the one it gives up is the smallest, the first in path order among equal
// sizes, so of equal files at the boundary those met first stay.
//
// Folders are read ahead on several threads, while the steps, totals,
// progress and largest set are those of one walk in listing order on the
// calling thread.
//
// Fails with unreadable_dir_error when the root cannot be listed (a root
// that is no folder, or is gone, among them).
Result<DiskReport> scan_disk_usage(const std::string& root, std::string_view root_text, bool skip_hidden,
                                   const ProgressCallback& progress, const CancelFlag& cancel,
                                   DiskSeams* seams = nullptr);

}  // namespace ordalis
