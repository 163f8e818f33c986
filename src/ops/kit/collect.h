#pragma once
// The regular files below a folder with their own metadata, gathered on
// all cores: the parallel walker reads the folders and reads each file's
// metadata relative to its open folder, so no full path is looked up. The
// records are compact (each folder's path once, names in block storage),
// so a tree of a million files fits in little memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/block_storage.h"
#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

struct CollectedFile {
  uint32_t folder;  // index into FileCollection::folders
  uint32_t name_len;
  const char* name;  // NUL-terminated, in the collection's storage
  uint64_t size;
};

// Which file of the file system a collected one is, and when it changed:
// kept beside the files only when asked for, as a listing of a million
// files needs none of it.
struct FileIdentity {
  int64_t modified;  // seconds since 1970 UTC; 0 when earlier
  uint64_t device;
  uint64_t inode;
};

class FileCollection {
 public:
  // Folder prefixes: a folder's path with its trailing "/" ("" for a root
  // that is itself a file). Each folder comes once, and only when it holds
  // a kept file.
  std::vector<std::string_view> folders;
  BlockVector<CollectedFile> files;
  // In step with `files` when collected with CollectOptions::identity;
  // empty otherwise.
  BlockVector<FileIdentity> identities;

  std::string_view name(const CollectedFile& f) const { return {f.name, f.name_len}; }
  std::string_view folder(const CollectedFile& f) const { return folders[f.folder]; }
  // The file's full path (the OS's bytes) into `out`.
  void path_into(const CollectedFile& f, std::string& out) const;
  std::string path(const CollectedFile& f) const;
  // Path order (component by component, byte-wise) without building paths.
  bool path_less(const CollectedFile& a, const CollectedFile& b) const;

  // For the collector.
  uint32_t add_folder(std::string_view prefix);
  void add_file(uint32_t folder, std::string_view name, uint64_t size);
  void add_file(uint32_t folder, std::string_view name, uint64_t size, const FileIdentity& identity);

 private:
  TextArena text_;
};

struct CollectOptions {
  // The root is walked when it is a link to a folder.
  bool follow_root_link = true;
  // Hidden entries below the root are left out, hidden folders not entered.
  bool skip_hidden = false;
  uint64_t min_size = 0;  // smaller files are left out
  // Each file's FileIdentity is kept (FileCollection::identities).
  bool identity = false;
  // Looked at before each entry; a set flag ends the collection as
  // cancelled (fail_cancelled).
  const CancelFlag* cancel = nullptr;
  // Runs on the walker's threads before a file's metadata is read: files
  // it refuses cost no query and are not kept.
  std::function<bool(std::string_view name)> name_filter;
  // Called on the caller's thread for each file kept, in the order kept:
  // the tool's progress.
  std::function<void(const FileCollection&, const CollectedFile&)> on_kept;
};

// Every regular file below `root` (or `root` itself when it is one) that
// passes the options, in no particular order. Links below the root are
// never followed, no other file system or mount is entered, and a file
// bound over another path from elsewhere is left out. Entries that cannot
// be read are left out silently. Fails only when cancelled.
Result<std::unique_ptr<FileCollection>> collect_files(const std::string& root, const CollectOptions& options);

}  // namespace ordalis
