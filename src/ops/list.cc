#include "ops/list.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "platform/names.h"

namespace ordalis {

namespace {

// Path order without comparing whole paths. Within one folder path order
// is plain byte order of the names, files and sub-folders alike, and a
// sub-folder's whole sub-tree takes its name's place. So each folder's
// files are sorted by name, the folders by their paths (there are far
// fewer of them), and the folders are then walked in that order with a
// stack of the folders still open above: arriving at a folder, the files
// of the nearest open folder above it whose names come before the
// sub-folder it lies in go first. Relies on each folder being recorded
// once, as the collection does.
std::vector<uint32_t> path_ordered(const FileCollection& c) {
  const size_t n = c.files.size();
  const size_t folders = c.folders.size();
  // The files grouped by folder, each group starting at first[folder].
  std::vector<uint32_t> first(folders + 1, 0);
  // The collection keeps each folder's files together, its folders in the
  // order it met them, and the walker sorted each folder's names: then the
  // groups are the files as they are and nothing is moved or sorted here.
  bool ready = true;
  for (size_t i = 0; i < n; ++i) {
    const CollectedFile& f = c.files[i];
    ++first[f.folder + 1];
    if (i > 0 && ready) {
      const CollectedFile& before = c.files[i - 1];
      ready = before.folder < f.folder || (before.folder == f.folder && c.name(before) < c.name(f));
    }
  }
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<uint32_t> grouped(n);
  if (ready) {
    std::iota(grouped.begin(), grouped.end(), 0u);
  } else {
    std::vector<uint32_t> at(first.begin(), first.end() - 1);
    for (size_t i = 0; i < n; ++i) grouped[at[c.files[i].folder]++] = static_cast<uint32_t>(i);
    tbb::parallel_for(size_t{0}, folders, [&](size_t f) {
      std::sort(grouped.begin() + first[f], grouped.begin() + first[f + 1],
                [&c](uint32_t a, uint32_t b) { return c.name(c.files[a]) < c.name(c.files[b]); });
    });
  }

  std::vector<uint32_t> by_path(folders);
  std::iota(by_path.begin(), by_path.end(), 0u);
  // Tens of thousands of long paths at a million files: sorted on all cores.
  tbb::parallel_sort(by_path.begin(), by_path.end(),
                     [&c](uint32_t a, uint32_t b) { return platform::path_order_less(c.folders[a], c.folders[b]); });

  std::vector<uint32_t> out;
  out.reserve(n);
  struct Open {
    std::string_view prefix;
    uint32_t at, end;  // its files not yet placed, in `grouped`
  };
  std::vector<Open> open;
  const auto place_rest = [&](Open& o) {
    out.insert(out.end(), grouped.begin() + o.at, grouped.begin() + o.end);
    o.at = o.end;
  };
  for (const uint32_t f : by_path) {
    const std::string_view prefix = c.folders[f];
    while (!open.empty() && !prefix.starts_with(open.back().prefix)) {
      place_rest(open.back());
      open.pop_back();
    }
    if (!open.empty()) {
      Open& above = open.back();
      std::string_view below = prefix.substr(above.prefix.size());
      below = below.substr(0, below.find('/'));
      while (above.at < above.end && c.name(c.files[grouped[above.at]]) < below) out.push_back(grouped[above.at++]);
    }
    open.push_back({prefix, first[f], first[f + 1]});
  }
  while (!open.empty()) {
    place_rest(open.back());
    open.pop_back();
  }
  return out;
}

}  // namespace

ListedFiles list_files_under(const std::string& dir, bool skip_hidden) {
  CollectOptions options;
  options.follow_root_link = true;
  options.skip_hidden = skip_hidden;
  options.names_sorted = true;
  auto collected = collect_files(dir, options);
  ListedFiles out;
  // Without a cancel flag the collection cannot fail.
  out.files = collected ? std::move(*collected) : std::make_unique<FileCollection>();
  out.order = path_ordered(*out.files);
  return out;
}

}  // namespace ordalis
