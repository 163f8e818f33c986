#include "ops/tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/parallel_walk.h"

namespace ordalis {

namespace pf = platform;

std::optional<TreeFormat> tree_format_from_text(std::string_view text) {
  if (text == "tree") return TreeFormat::kTree;
  if (text == "markdown" || text == "md") return TreeFormat::kMarkdown;
  if (text == "json") return TreeFormat::kJson;
  return std::nullopt;
}

std::string tree_label(std::string_view root) { return lossy_utf8(pf::last_component(root).value_or(root)); }

bool tree_entry_less(const TreeEntry& a, const TreeEntry& b) {
  if (a.is_folder != b.is_folder) return a.is_folder;
  // std::string compares its chars as unsigned: byte order of the UTF-8.
  return a.key < b.key;
}

namespace {

// The walker reports a folder of another mount as a link, which it is not
// to the user: the hook keeps such a folder and marks it with its own
// metadata, which the walk leaves empty for every other entry it yields
// to us (it is asked for none).
bool is_folder_entry(const pf::ParallelEntry& e) {
  return e.kind == pf::EntryKind::kDir || (e.kind == pf::EntryKind::kLink && e.meta);
}

// Filters one folder's list and puts it in display order. Runs on the
// walk's threads, so the lower-casing of the names is shared by them.
class FolderLister {
 public:
  explicit FolderLister(const TreeOptions& options)
      : ignore_(options.ignore.begin(), options.ignore.end()), include_files_(options.include_files) {}

  void operator()(pf::WalkBatch& batch, int dir_fd) const {
    if (dir_fd < 0) return;  // the root's own list: never left out
    std::vector<TreeEntry> kept;
    kept.reserve(batch.entries.size());
    for (size_t i = 0; i < batch.entries.size(); ++i) {
      pf::ParallelEntry& e = batch.entries[i];
      std::string text = lossy_utf8(e.name);
      if (!ignore_.empty() && ignore_.contains(text)) continue;
      if (e.kind == pf::EntryKind::kLink) {
        auto meta = pf::lstat_at(dir_fd, e.name.c_str());
        if (!meta || meta->kind != pf::EntryKind::kDir) continue;  // a real link: never shown
        e.meta = *meta;
      }
      const bool folder = is_folder_entry(e);
      if (!folder && !include_files_) continue;
      kept.push_back({folder, to_lower_full(text), i});
    }
    std::stable_sort(kept.begin(), kept.end(), tree_entry_less);
    std::vector<pf::ParallelEntry> ordered;
    ordered.reserve(kept.size());
    for (const TreeEntry& k : kept) ordered.push_back(std::move(batch.entries[k.index]));
    batch.entries = std::move(ordered);
  }

 private:
  std::unordered_set<std::string> ignore_;
  bool include_files_;
};

}  // namespace

Tree build_tree_node(const std::string& root, std::string_view label, const TreeOptions& options) {
  Tree tree;
  tree.nodes.push_back({tree.names.add(label), true, 0, 0});
  tree.name_bytes = label.size();
  // Folders entered whose lists are still to come, by the path the walk
  // gives their batch. A folder's batch always comes after its parent's.
  std::unordered_map<std::string, uint32_t> waiting;
  waiting.emplace(root, 0);
  pf::ParallelWalk walk(root, {.follow_root_link = true,
                               .skip_hidden = options.skip_hidden,
                               .hook = FolderLister(options),
                               .max_depth = static_cast<uint32_t>(options.max_depth)});
  pf::WalkBatch batch;
  while (walk.next_batch(batch)) {
    // The root's own list, and a folder that could not be listed (it
    // stays without children), come as batches that hold the folder.
    if (batch.dir.empty() || batch.entries.empty() || batch.entries.front().error != 0) continue;
    const auto at = waiting.find(batch.dir);
    if (at == waiting.end()) continue;
    const uint32_t parent = at->second;
    waiting.erase(at);
    tree.nodes[parent].first_child = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes[parent].child_count = static_cast<uint32_t>(batch.entries.size());
    for (const pf::ParallelEntry& e : batch.entries) {
      const std::string_view name =
          is_valid_utf8(e.name) ? tree.names.add(e.name) : tree.names.add(lossy_utf8(e.name));
      tree.name_bytes += name.size();
      tree.depth_sum += e.depth;
      if (e.kind == pf::EntryKind::kDir && e.depth < options.max_depth) {
        waiting.emplace(batch.path_of(e), static_cast<uint32_t>(tree.nodes.size()));
      }
      tree.nodes.push_back({name, is_folder_entry(e), 0, 0});
    }
  }
  return tree;
}

namespace {

// The text as it is.
struct PlainText {
  std::string& out;
  void put(std::string_view text) { out += text; }
  void spaces(size_t n) { out.append(n, ' '); }
  void line_feed() { out += '\n'; }
  void json_string(std::string_view text) { append_json_string(out, text); }
};

// The same text as the body of a JSON string.
struct JsonStringBody {
  std::string& out;
  std::string scratch;  // a name's JSON string, escaped once more on its way out
  void put(std::string_view text) { append_json_escaped(out, text); }
  void spaces(size_t n) { out.append(n, ' '); }
  void line_feed() { out += "\\n"; }
  void json_string(std::string_view text) {
    scratch.clear();
    append_json_string(scratch, text);
    append_json_escaped(out, scratch);
  }
};

// The lines of `node`'s children, each after a line feed. `prefix` goes
// before each connector; it is as it was on return.
template <class Out>
void write_tree_lines(const Tree& tree, const TreeNode& node, std::string& prefix, Out& out) {
  for (uint32_t i = 0; i < node.child_count; ++i) {
    const TreeNode& child = tree.child(node, i);
    const bool last = i + 1 == node.child_count;
    out.line_feed();
    out.put(prefix);
    out.put(last ? "└── " : "├── ");
    out.put(child.name);
    if (child.is_dir) out.put("/");
    if (child.child_count == 0) continue;
    const size_t kept = prefix.size();
    prefix += last ? "    " : "│   ";
    write_tree_lines(tree, child, prefix, out);
    prefix.resize(kept);
  }
}

// The lines of `node`'s children, each after a line feed, two spaces per
// level of `depth` before the "- ".
template <class Out>
void write_markdown_lines(const Tree& tree, const TreeNode& node, size_t depth, Out& out) {
  for (uint32_t i = 0; i < node.child_count; ++i) {
    const TreeNode& child = tree.child(node, i);
    out.line_feed();
    out.spaces(2 * depth);
    out.put("- ");
    if (child.is_dir) {
      out.put("**");
      out.put(child.name);
      out.put("/**");
    } else {
      out.put(child.name);
    }
    if (child.child_count != 0) write_markdown_lines(tree, child, depth + 1, out);
  }
}

// `node` and all below it as JSON, keys in the order name, type, children
// (left out when empty), each member on a line of its own `indent` + 2
// spaces deep; no line feed before or after.
template <class Out>
void write_tree_json(const Tree& tree, const TreeNode& node, size_t indent, Out& out) {
  out.put("{");
  out.line_feed();
  out.spaces(indent + 2);
  out.put("\"name\": ");
  out.json_string(node.name);
  out.put(",");
  out.line_feed();
  out.spaces(indent + 2);
  out.put(node.is_dir ? "\"type\": \"dir\"" : "\"type\": \"file\"");
  if (node.child_count != 0) {
    out.put(",");
    out.line_feed();
    out.spaces(indent + 2);
    out.put("\"children\": [");
    for (uint32_t i = 0; i < node.child_count; ++i) {
      if (i != 0) out.put(",");
      out.line_feed();
      out.spaces(indent + 4);
      write_tree_json(tree, tree.child(node, i), indent + 4, out);
    }
    out.line_feed();
    out.spaces(indent + 2);
    out.put("]");
  }
  out.line_feed();
  out.spaces(indent);
  out.put("}");
}

template <class Out>
void write_text(const Tree& tree, TreeFormat format, Out& out) {
  switch (format) {
    case TreeFormat::kTree: {
      out.put(tree.root().name);
      out.put("/");
      std::string prefix;
      write_tree_lines(tree, tree.root(), prefix, out);
      break;
    }
    case TreeFormat::kMarkdown:
      out.put("- **");
      out.put(tree.root().name);
      out.put("/**");
      write_markdown_lines(tree, tree.root(), 1, out);
      break;
    case TreeFormat::kJson: write_tree_json(tree, tree.root(), 0, out); break;
  }
}

// The longest the text can be, escapes of our own syntax included (names
// that need escapes themselves are rare: the string grows for them).
size_t text_size_bound(const Tree& tree, TreeFormat format, TreeTextForm form) {
  const uint64_t n = tree.nodes.size();
  const bool escaped = form == TreeTextForm::kJsonString;
  // Per line: its line feed, the prefix (at most 6 bytes a level), the
  // connector (10 bytes), the name and its "/".
  switch (format) {
    case TreeFormat::kTree: return tree.name_bytes + 6 * tree.depth_sum + (escaped ? 9 : 8) * n;
    case TreeFormat::kMarkdown: return tree.name_bytes + 2 * tree.depth_sum + (escaped ? 11 : 10) * n;
    // Per node up to six lines of 4 spaces a level, "name", "type" and
    // "children" with their quotes and punctuation.
    case TreeFormat::kJson: return tree.name_bytes + 24 * tree.depth_sum + (escaped ? 90 : 64) * n;
  }
  return 0;
}

}  // namespace

void render_tree(const std::string& root, const TreeOptions& options, TreeTextForm form, std::string& out) {
  const Tree tree = build_tree_node(root, tree_label(root), options);
  out.reserve(out.size() + text_size_bound(tree, options.format, form) + 64);
  platform::advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  if (form == TreeTextForm::kPlain) {
    PlainText plain{out};
    write_text(tree, options.format, plain);
  } else {
    JsonStringBody body{out, {}};
    write_text(tree, options.format, body);
  }
}

std::string render_tree(const std::string& root, const TreeOptions& options) {
  std::string out;
  render_tree(root, options, TreeTextForm::kPlain, out);
  return out;
}

}  // namespace ordalis
