#pragma once
// The tree export: the folders and files below one folder as one text, in
// one of three forms: a tree drawing with box-drawing characters, a
// Markdown nested list with the folders in bold, or pretty-printed JSON
// whose objects keep the keys name, type, children in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordalis {

enum class TreeFormat { kTree, kMarkdown, kJson };

// "tree", "markdown" or "md", and "json", compared exactly; nullopt for
// any other text ("Tree", "MD", "text").
std::optional<TreeFormat> tree_format_from_text(std::string_view text);

// The depths an export may reach: a requested depth is clamped to them.
inline constexpr uint64_t kTreeMinDepth = 1;
inline constexpr uint64_t kTreeMaxDepth = 20;

struct TreeOptions {
  // Whole names left out at every level below the root, compared exactly
  // (letter case counts) with each name as the page shows it.
  std::vector<std::string> ignore;
  // Folders of this depth are shown but not listed (the root has depth 0,
  // its entries depth 1). Within kTreeMinDepth..kTreeMaxDepth.
  uint64_t max_depth = 8;
  bool skip_hidden = false;   // leave out names starting with "."
  bool include_files = true;  // false: folders only
  TreeFormat format = TreeFormat::kTree;
};

// One entry of an exported tree. Its name is in the tree's name storage;
// its children are a run of the tree's nodes, in display order.
struct TreeNode {
  uint32_t name_at = 0;
  uint32_t name_size = 0;
  // Empty for a file, for a folder at the depth limit, for one that cannot
  // be listed and for an empty one.
  uint32_t first_child = 0;
  uint32_t child_count : 31 = 0;
  uint32_t is_dir : 1 = 0;
};

// A whole exported tree: built once, then only read. Compact on purpose:
// a tree of 100,000 entries is held in a few megabytes.
struct Tree {
  std::vector<TreeNode> nodes;  // nodes[0] is the root
  std::string names;            // every name, page text (bad bytes as U+FFFD); the root's is its label
  uint64_t depth_sum = 0;       // of every node's depth, for sizing the text up front

  const TreeNode& root() const { return nodes.front(); }
  const TreeNode& child(const TreeNode& node, uint32_t i) const { return nodes[node.first_child + i]; }
  std::string_view name(const TreeNode& node) const { return {names.data() + node.name_at, node.name_size}; }
  // Stores a name for a node.
  TreeNode node(std::string_view name, bool is_dir) {
    TreeNode n;
    n.name_at = static_cast<uint32_t>(names.size());
    n.name_size = static_cast<uint32_t>(name.size());
    n.is_dir = is_dir;
    names += name;
    return n;
  }
};

// The root's label: its last component (a trailing "/" ignored), or the
// whole path when it has none ("/"), as page text.
std::string tree_label(std::string_view root);

// One kept entry of a folder while it is sorted.
struct TreeEntry {
  TreeNode node;
  std::string key;  // the name fully lower-cased: made once per entry
};

// Folders first; then the keys byte by byte, a key that is a prefix of the
// other first. Entries with equal keys keep their listing order when
// sorted stably.
bool tree_entry_less(const TreeEntry& a, const TreeEntry& b);

// The tree below `root`, an existing folder (or a link to one; below it no
// link is followed and links are never shown), its root named `label`.
// Each folder is listed once. Left out: with skip_hidden, hidden names (a
// hidden folder with all it holds); names in the ignore list (never the
// root); links; files when include_files is false. A folder of another
// file system or mount is shown but not listed. A folder that cannot be
// listed shows with no children, and nothing is reported.
Tree build_tree_node(const std::string& root, std::string_view label, const TreeOptions& options);

// How the text is put into the caller's string.
enum class TreeTextForm {
  kPlain,  // as it is
  // As the body of a JSON string (escaped as every JSON text of ours is,
  // without the quotation marks): a caller that answers the text inside
  // JSON writes it once, into one buffer, instead of escaping a copy.
  kJsonString,
};

// The whole text of the export of `root` (an existing folder) in
// options.format, its lines joined by line feeds, with none at the end,
// appended to `out` (sized up front for it).
void render_tree(const std::string& root, const TreeOptions& options, TreeTextForm form, std::string& out);
std::string render_tree(const std::string& root, const TreeOptions& options);

}  // namespace ordalis
