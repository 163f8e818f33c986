#pragma once
// Plain-file listings of a whole sub-tree.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ordalis {

// Regular files of one folder that come one after another in path order,
// no file of another folder between them.
struct FileRun {
  struct File {
    std::string_view name;
    uint64_t size;
  };
  // The folder's path ending in "/", as the start was given joined with
  // the names below it; "" for a start that is itself a file, whose name
  // is then the start as given.
  std::string_view folder;
  std::span<const File> files;
};

// Every regular file below `dir` (or `dir` itself when it is one), in path
// order (component by component, byte-wise), run after run: `text` makes
// each run's text on the walk's threads, several at once, and `take` gets
// those texts in path order, one after another, on the calling thread. So
// the listing holds no more of the tree than the walk reads ahead,
// however big the tree. The start is followed when it is a link to a
// folder; below it no link is followed, no other file system is entered
// and a file bound over a path from another mount is left out. With
// `skip_hidden` hidden entries below the start are left out, a hidden
// folder with all it holds. Whatever cannot be read shrinks the list;
// nothing fails.
void list_files_under(const std::string& dir, bool skip_hidden, const std::function<std::string(const FileRun&)>& text,
                      const std::function<void(std::string&&)>& take);

}  // namespace ordalis
