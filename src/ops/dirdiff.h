#pragma once
// Folder comparison: two trees lined up by the relative paths of their
// entries, reporting what is only on the left, only on the right, and which
// files on both sides differ, by size or, on request, by content.
//
// Relative paths are the names' own bytes joined with "/"; "\" is a name
// character like any other, and names that are not UTF-8 stay apart even
// when they look alike on the page. Text for the page is made only in the
// reported entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/block_storage.h"
#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

// How many recorded entries of one side go between two progress reports.
inline constexpr uint64_t kDiffProgressStep = 512;

// One reported path. Text fields are page text (bad bytes as U+FFFD).
struct FileEntry {
  std::string path;  // relative to the compared roots, "/" between names
  std::string name;  // what follows the last "/" of `path` (all of it when none)
  bool is_dir = false;
  uint64_t size = 0;  // from the walk's metadata; 0 for a folder
};

struct DiffReport {
  std::string left;  // the roots as page text
  std::string right;
  // Each sorted by size descending, then by path ascending (bytes).
  std::vector<FileEntry> only_left;   // with the left side's kind and size
  std::vector<FileEntry> only_right;  // with the right side's kind and size
  std::vector<FileEntry> changed;     // files on both sides that differ; the left size
  uint64_t identical_files = 0;
  uint64_t compared_files = 0;  // paths that are files on both sides
};

// One side's entries below its root (the root itself not among them),
// each folder's relative path held once.
struct IndexedEntry {
  const char* name;  // the OS's bytes, NUL-terminated, in the index's storage
  uint32_t name_len;
  uint32_t folder;  // the folder that holds it, an index into TreeIndex::folders
  uint64_t size;    // 0 for folders
  bool is_dir;
};

class TreeIndex {
 public:
  // In path order: by the relative path of the folder that holds each
  // entry, then by name, both byte-wise. Every relative path once.
  const std::vector<IndexedEntry>& entries() const { return entries_; }
  // Relative folder paths, "/" between names; "" for the root.
  std::string_view folder(const IndexedEntry& e) const { return folders_[e.folder]; }
  std::string_view name(const IndexedEntry& e) const { return {e.name, e.name_len}; }
  // The entry's relative path (the OS's bytes) into `out`.
  void path_into(const IndexedEntry& e, std::string& out) const;
  // The entry of one relative path, or null.
  const IndexedEntry* find(std::string_view path) const;

  // For index_tree.
  uint32_t add_folder(std::string_view relative);
  void add(uint32_t folder, std::string_view name, bool is_dir, uint64_t size);
  void sort();

 private:
  TextArena text_;
  std::vector<std::string_view> folders_;
  std::vector<IndexedEntry> entries_;
};

// What one comparison read, for tests and the benchmark.
struct DiffStats {
  uint64_t pairs_read = 0;  // pairs of files opened to compare their content
  uint64_t bytes_read = 0;  // bytes read from both sides together
};

// Every entry below `root` (a folder, or a link to one), folders included,
// hidden names too. Links below the root are neither recorded nor entered,
// and nothing on another file system or mount is. Folders that cannot be
// listed and entries that cannot be read are left out silently. Progress
// goes out each time the count of recorded entries reaches a multiple of
// kDiffProgressStep, with that entry's relative path as `current`; the
// count starts at 0 for each call. Fails only when cancelled.
Result<TreeIndex> index_tree(const std::string& root, const CancelFlag& cancel, const ProgressCallback& progress);

// The reported entry of one relative path (the OS's bytes).
FileEntry make_diff_entry(std::string_view relative, bool is_dir, uint64_t size);

// True when the regular files at both paths both hold exactly `size`
// bytes and the same ones. Anything else is false: a file that cannot be
// opened or read, one that is not a regular file (a FIFO or a device is
// never read, so nothing can block), one whose size is not `size` any
// more. Reading stops at the first difference.
bool same_content(const std::string& left, const std::string& right, uint64_t size, DiffStats* stats = nullptr);

// Compares the trees below two folders: the left side is walked, then the
// right (each reporting its own progress), then the files on both sides are
// compared, by size and, with `compare_content`, by content, many at once.
// A path that is a folder on either side gives nothing itself; what lies
// inside it is still compared. Modification times are never looked at.
// The cancel flag is looked at during the walks only. Fails only when
// cancelled.
Result<DiffReport> diff_dirs(const std::string& left, const std::string& right, bool compare_content,
                             const CancelFlag& cancel, const ProgressCallback& progress, DiffStats* stats = nullptr);

}  // namespace ordalis
