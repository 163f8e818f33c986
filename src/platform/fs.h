#pragma once
// The file system, as every layer above sees it. Paths and names are the
// OS's bytes (std::string); turn them into page text with lossy_utf8.
// Errors are the system error text with nothing added (system_error_text);
// callers put them into their own messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ordalis::platform {

// "<strerror text, trailing white space removed> (os error N)".
std::string system_error_text(int errnum);

// A path holding NUL names no file: every call below answers such a path as
// missing (ENOENT) without asking the OS.
bool names_no_file(std::string_view path);

// The longest name, in bytes, that the file systems here take for one
// path component (NAME_MAX).
inline constexpr size_t kNameMaxBytes = 255;

// The refusal of a new name of `bytes` bytes that no file system here
// takes (longer than kNameMaxBytes): the system's text for a name too
// long. nullopt when it fits. Whoever offers a new name asks this, so a
// plan never offers a name that only its apply would refuse.
std::optional<std::string> name_length_refusal(uint64_t bytes);

// Path syntax on Linux: only "/" separates; "\" is a name character.
// join_path adds one "/" unless `dir` is empty or already ends with one.
std::string join_path(std::string_view dir, std::string_view name);
// The last component, trailing separators ignored; nullopt for "/" and "".
std::optional<std::string_view> last_component(std::string_view path);
// The path without its last component (trailing separators ignored);
// nullopt when there is none ("/", "", or a bare name).
std::optional<std::string_view> parent_path(std::string_view path);
// The path with its "." components, empty components and repeated
// separators gone and each ".." taking the component before it away, as
// text alone (no link is looked at): "//usr", "/./usr" and "/home/../usr"
// are all "/usr". A ".." at the top of an absolute path stays at "/"; one
// at the start of a relative path is kept; a relative path that comes to
// nothing is ".". "" stays "".
std::string lexically_normal(std::string_view path);

// The components of `path` that name something, in order: empty ones
// (doubled or trailing separators) and "." say nothing.
std::vector<std::string_view> named_components(std::string_view path);

// Two paths taken apart at the deepest folder that the folders holding
// them share, as text alone (no link is looked at; the components are
// named_components): "/a/b/x" and "/a/c/d/y" give the base "/a", "b" and
// "x", "c/d" and "y"; a folder that is the base itself is "". The base of
// paths that share nothing is "/" for absolute paths and "." for relative
// ones; nullopt when one is absolute and the other not. A name is ""
// where a path has none ("/").
struct SharedFolder {
  std::string base;
  std::string from_folder;  // below base
  std::string from_name;
  std::string to_folder;  // below base
  std::string to_name;
};
std::optional<SharedFolder> split_at_shared_folder(std::string_view from, std::string_view to);

enum class EntryKind {
  kDir,    // a folder, not a link
  kLink,   // a symbolic link
  kOther,  // everything else: regular files, FIFOs, sockets, devices
};

struct DirEntry {
  std::string name;  // bytes, never "." or ".."
  EntryKind kind;
  bool is_regular;  // a regular file (kOther only)
};

// Every call below that takes a path also works on paths longer than the
// system's limit (deep trees pass 4,095 bytes): such a path is opened one
// piece at a time, relative to its leading folders.

// One folder's entries in the listing's order; kinds from d_type, with an
// lstat of the entry where the file system does not report it. An entry
// whose kind cannot be read is left out; a listing that fails after it was
// opened ends there, with the entries read so far.
Result<std::vector<DirEntry>> list_directory(const std::string& path);

// As list_directory, each entry with its own size (a link's, not its
// target's): one lstat relative to the open folder per entry that is not a
// folder, 0 when that fails. `with_sizes` false makes no query at all.
struct SizedDirEntry {
  DirEntry entry;
  uint64_t size;
};
Result<std::vector<SizedDirEntry>> list_directory_sized(const std::string& path, bool with_sizes);

struct Metadata {
  EntryKind kind;
  bool is_regular;  // regular file
  uint64_t size;
  int64_t modified;  // seconds since 1970 UTC; 0 when earlier or unknown
  uint64_t device;
  uint64_t inode;
};

// Metadata following links (a link counts as its target; a dangling link
// fails) and not following them.
Result<Metadata> stat_path(const std::string& path);
Result<Metadata> lstat_path(const std::string& path);
// Whether the file system finds anything at `path`, links followed (a
// dangling link is not found) or, for entry_exists, not (a link is found,
// dangling or not). What cannot be examined counts as not found. For
// checks in bulk: no error text is made.
bool path_exists(const std::string& path);
bool entry_exists(const std::string& path);

// An open folder that someone else holds open (a walk, an OpenFolder),
// for the calls of this layer that take an entry by its name alone
// (lstat_at, RegularFile::open_at): no full path is looked up again, and
// the entry is the one in the very folder the holder opened. Valid while
// its holder keeps the folder open; the default handle names no folder.
class FolderHandle {
 public:
  constexpr FolderHandle() = default;
  explicit operator bool() const { return fd_ >= 0; }
  bool operator==(const FolderHandle&) const = default;

 private:
  friend struct FolderHandleAccess;  // this layer's own files
  explicit constexpr FolderHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// As lstat_path, relative to an open folder. `path_for_faults`, when
// given, is the entry's full path, which the fault seam is asked about.
Result<Metadata> lstat_at(FolderHandle folder, const char* name, std::string_view path_for_faults = {});

}  // namespace ordalis::platform
