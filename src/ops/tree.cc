#include "ops/tree.h"

#include <algorithm>
#include <unordered_set>

#include "base/json.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/walk/walk.h"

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
  if (a.node.is_dir != b.node.is_dir) return a.node.is_dir;
  // std::string compares its chars as unsigned: byte order of the UTF-8.
  return a.key < b.key;
}

namespace {

// The kept entries of the folders still being listed, one list per depth
// from the root down. The walk yields a folder's entries with those of its
// sub-folders in between, so each list is finished, sorted and stored when
// the walk leaves its folder; by then every sub-folder in it has been
// stored with its own children.
class OpenFolders {
 public:
  explicit OpenFolders(Tree& tree) : tree_(tree) {}

  size_t depth() const { return depth_; }
  void add(TreeEntry entry) { lists_[depth_ - 1].push_back(std::move(entry)); }
  void open() {
    if (lists_.size() == depth_) lists_.emplace_back();
    ++depth_;
  }
  // Stores the deepest open folder's children; the folder itself is the
  // entry added last to the list above, or the root.
  void close() {
    std::vector<TreeEntry>& list = lists_[--depth_];
    std::stable_sort(list.begin(), list.end(), tree_entry_less);
    TreeNode& folder = depth_ == 0 ? tree_.nodes[0] : lists_[depth_ - 1].back().node;
    folder.first_child = static_cast<uint32_t>(tree_.nodes.size());
    folder.child_count = static_cast<uint32_t>(list.size());
    for (const TreeEntry& e : list) tree_.nodes.push_back(e.node);
    list.clear();
  }

 private:
  Tree& tree_;
  std::vector<std::vector<TreeEntry>> lists_;  // kept, not freed: each depth's list is reused
  size_t depth_ = 0;
};

}  // namespace

constexpr size_t kNodesAhead = size_t{1} << 20;
constexpr size_t kNamesAhead = size_t{32} << 20;

// One walk, not one per folder: under a loaded machine the sequential
// walker listed the benchmark's 110,000 entries faster than the parallel
// walker or a task per folder, whose threads wait on each other.
Tree build_tree_node(const std::string& root, std::string_view label, const TreeOptions& options) {
  Tree tree;
  // Room reserved ahead is only address space until it is written; in
  // huge pages it is written with a few page faults instead of thousands.
  tree.nodes.reserve(kNodesAhead);
  tree.names.reserve(kNamesAhead);
  pf::advise_huge_pages(tree.nodes.data(), tree.nodes.capacity() * sizeof(TreeNode));
  pf::advise_huge_pages(tree.names.data(), tree.names.capacity());
  tree.nodes.push_back(tree.node(label, true));
  const std::unordered_set<std::string_view> ignore(options.ignore.begin(), options.ignore.end());
  OpenFolders open(tree);
  pf::TreeWalker walker(root, {.follow_root_link = true, .skip_hidden = options.skip_hidden});
  const pf::WalkEntry* e = walker.next();
  if (e == nullptr || e->kind != pf::EntryKind::kDir) return tree;
  open.open();
  std::string lossy;
  while ((e = walker.next()) != nullptr) {
    if (e->leave) {
      open.close();
      continue;
    }
    std::string_view text = e->name;
    if (!is_valid_utf8(text)) text = lossy = lossy_utf8(text);
    if (!ignore.empty() && ignore.contains(text)) {
      walker.skip_current();
      continue;
    }
    bool folder = e->kind == pf::EntryKind::kDir;
    if (e->kind == pf::EntryKind::kLink) {
      // The walk reports a folder of another mount as a link, and does
      // not enter it; to the user it is a folder.
      auto meta = pf::lstat_at(e->folder, e->name.data());
      if (!meta || meta->kind != pf::EntryKind::kDir) continue;  // a real link: never shown
      folder = true;
    }
    if (!folder && !options.include_files) continue;
    tree.depth_sum += e->depth;
    open.add({tree.node(text, folder), to_lower_full(text)});
    if (e->kind != pf::EntryKind::kDir) continue;
    if (e->depth >= options.max_depth) {
      walker.skip_current();
      continue;
    }
    open.open();
    // A folder that cannot be listed is shown empty: it has no leave step.
    if (e->error != 0) open.close();
  }
  // Nor has a root that cannot be listed.
  if (open.depth() > 0) open.close();
  return tree;
}

namespace {

bool is_markdown_punctuation(char c) {
  return c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '>' || c == '~' ||
         c == '&';
}

// Where a name at the start of a Markdown list item would open a block of
// its own, the mark to escape: a heading ("# x"), a list ("- x", "+ x",
// "1. x", "1) x") or a rule ("---"); npos for none ("#tag", "1.txt").
size_t markdown_block_mark(std::string_view name) {
  constexpr size_t npos = std::string_view::npos;
  const auto ends_mark = [&](size_t i) { return i >= name.size() || name[i] == ' '; };
  if (name.empty()) return npos;
  if (name[0] == '#') {
    const size_t run = std::min(name.find_first_not_of('#'), name.size());
    return run <= 6 && ends_mark(run) ? 0 : npos;
  }
  if (name[0] == '+') return ends_mark(1) ? 0 : npos;
  if (name[0] == '-') {
    const bool rule = name.find_first_not_of("- ") == npos && std::count(name.begin(), name.end(), '-') >= 3;
    return ends_mark(1) || rule ? 0 : npos;
  }
  const size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
  if (digits >= 1 && digits <= 9 && digits < name.size() && (name[digits] == '.' || name[digits] == ')') &&
      ends_mark(digits + 1)) {
    return digits;
  }
  return npos;
}

// Whether name[i] starts a control character: C0, DEL, or C1 (U+0080 to
// U+009F, C2 80 to C2 9F in UTF-8).
bool is_control_at(std::string_view name, size_t i) {
  const auto c = static_cast<unsigned char>(name[i]);
  return c < 0x20 || c == 0x7F || (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0);
}

// How a name stands in the drawing, where a line break would split its
// entry: control characters as visible escapes ("\n", "\t", "\r", the
// others as "\u001B"), and "\" itself as "\\", so that a name holding a
// line break and one holding "\" and "n" never show alike. The name
// itself when nothing changes, else `buffer` holding the shown form.
std::string_view drawn_name(std::string_view name, std::string& buffer) {
  bool changes = false;
  for (size_t i = 0; i < name.size() && !changes; ++i) changes = name[i] == '\\' || is_control_at(name, i);
  if (!changes) return name;
  buffer.clear();
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\') {
      buffer += "\\\\";
    } else if (is_control_at(name, i)) {
      const auto code = static_cast<unsigned char>(name[i] == '\xC2' ? name[++i] : name[i]);
      if (code == '\n') {
        buffer += "\\n";
      } else if (code == '\t') {
        buffer += "\\t";
      } else if (code == '\r') {
        buffer += "\\r";
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        buffer += "\\u00";
        buffer += kHex[code >> 4];
        buffer += kHex[code & 0xF];
      }
    } else {
      buffer += name[i];
    }
  }
  return buffer;
}

// How a name stands in the Markdown list: its drawn form, as Markdown
// text that renders as that form. Its inline punctuation (the escapes' own
// "\" among it) and a start that would open a block of its own are
// escaped with "\"; a first space, which no "\" escapes, is written as a
// character reference, since spaces at the start of a list item's text
// are taken for its indent (four of them make a code block). The name
// itself when nothing changes, else one of the buffers holding the form.
std::string_view listed_name(std::string_view name, std::string& drawn, std::string& buffer) {
  // Most names need nothing: one look at each byte finds that ("\" is
  // punctuation, so a name the drawing changes is never among them).
  bool changes = name.starts_with(' ') || markdown_block_mark(name) != std::string_view::npos;
  for (size_t i = 0; i < name.size() && !changes; ++i) {
    changes = is_markdown_punctuation(name[i]) || is_control_at(name, i);
  }
  if (!changes) return name;
  const std::string_view text = drawn_name(name, drawn);
  const size_t block_mark = markdown_block_mark(text);
  const bool leading_space = text.starts_with(' ');
  buffer.clear();
  size_t i = 0;
  if (leading_space) {
    buffer += "&#32;";
    i = 1;
  }
  for (; i < text.size(); ++i) {
    if (is_markdown_punctuation(text[i]) || i == block_mark) buffer += '\\';
    buffer += text[i];
  }
  return buffer;
}

// The buffers of the shown forms, reused from name to name.
struct ShownNames {
  std::string drawn;
  std::string listed;
  std::string_view drawing(std::string_view name) { return drawn_name(name, drawn); }
  std::string_view listing(std::string_view name) { return listed_name(name, drawn, listed); }
};

// The text as it is. `put` takes a name, `mark` the text's own marks and
// syntax, which hold nothing that a JSON string escapes but the quotation
// marks of the JSON form.
struct PlainText {
  std::string& out;
  void put(std::string_view text) { out += text; }
  void mark(std::string_view text) { out += text; }
  void spaces(size_t n) { out.append(n, ' '); }
  void line_feed() { out += '\n'; }
  void json_string(std::string_view text) { append_json_string(out, text); }
};

// The same text as the body of a JSON string.
struct JsonStringBody {
  std::string& out;
  std::string scratch;  // a name's JSON string that needs escapes, escaped once more on its way out
  void put(std::string_view text) { append_json_escaped(out, text); }
  void mark(std::string_view text) {
    if (text.find('"') == std::string_view::npos) {
      out += text;
      return;
    }
    for (char c : text) {
      if (c == '"') out += '\\';
      out += c;
    }
  }
  void spaces(size_t n) { out.append(n, ' '); }
  void line_feed() { out += "\\n"; }
  void json_string(std::string_view text) {
    if (std::none_of(text.begin(), text.end(), needs_escape)) {
      out += "\\\"";
      out += text;
      out += "\\\"";
      return;
    }
    scratch.clear();
    append_json_string(scratch, text);
    append_json_escaped(out, scratch);
  }
  static bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }
};

// The lines of `node`'s children, each after a line feed. `prefix` goes
// before each connector; it is as it was on return.
template <class Out>
void write_tree_lines(const Tree& tree, const TreeNode& node, std::string& prefix, Out& out, ShownNames& shown) {
  for (uint32_t i = 0; i < node.child_count; ++i) {
    const TreeNode& child = tree.child(node, i);
    const bool last = i + 1 == node.child_count;
    out.line_feed();
    out.mark(prefix);
    out.mark(last ? "└── " : "├── ");
    out.put(shown.drawing(tree.name(child)));
    if (child.is_dir) out.mark("/");
    if (child.child_count == 0) continue;
    const size_t kept = prefix.size();
    prefix += last ? "    " : "│   ";
    write_tree_lines(tree, child, prefix, out, shown);
    prefix.resize(kept);
  }
}

// The lines of `node`'s children, each after a line feed, two spaces per
// level of `depth` before the "- ".
template <class Out>
void write_markdown_lines(const Tree& tree, const TreeNode& node, size_t depth, Out& out, ShownNames& shown) {
  for (uint32_t i = 0; i < node.child_count; ++i) {
    const TreeNode& child = tree.child(node, i);
    out.line_feed();
    out.spaces(2 * depth);
    out.mark("- ");
    if (child.is_dir) {
      out.mark("**");
      out.put(shown.listing(tree.name(child)));
      out.mark("/**");
    } else {
      out.put(shown.listing(tree.name(child)));
    }
    if (child.child_count != 0) write_markdown_lines(tree, child, depth + 1, out, shown);
  }
}

// `node` and all below it as JSON, keys in the order name, type, children
// (left out when empty), each member on a line of its own `indent` + 2
// spaces deep; no line feed before or after.
template <class Out>
void write_tree_json(const Tree& tree, const TreeNode& node, size_t indent, Out& out) {
  out.mark("{");
  out.line_feed();
  out.spaces(indent + 2);
  out.mark("\"name\": ");
  out.json_string(tree.name(node));
  out.mark(",");
  out.line_feed();
  out.spaces(indent + 2);
  out.mark(node.is_dir ? "\"type\": \"dir\"" : "\"type\": \"file\"");
  if (node.child_count != 0) {
    out.mark(",");
    out.line_feed();
    out.spaces(indent + 2);
    out.mark("\"children\": [");
    for (uint32_t i = 0; i < node.child_count; ++i) {
      if (i != 0) out.mark(",");
      out.line_feed();
      out.spaces(indent + 4);
      write_tree_json(tree, tree.child(node, i), indent + 4, out);
    }
    out.line_feed();
    out.spaces(indent + 2);
    out.mark("]");
  }
  out.line_feed();
  out.spaces(indent);
  out.mark("}");
}

template <class Out>
void write_text(const Tree& tree, TreeFormat format, Out& out) {
  const TreeNode& root = tree.root();
  ShownNames shown;
  switch (format) {
    case TreeFormat::kTree: {
      out.put(shown.drawing(tree.name(root)));
      out.mark("/");
      std::string prefix;
      write_tree_lines(tree, root, prefix, out, shown);
      break;
    }
    case TreeFormat::kMarkdown:
      out.mark("- **");
      out.put(shown.listing(tree.name(root)));
      out.mark("/**");
      write_markdown_lines(tree, root, 1, out, shown);
      break;
    case TreeFormat::kJson: write_tree_json(tree, root, 0, out); break;
  }
}

// The longest the text can be, escapes of our own syntax included (names
// that need escapes themselves are rare: the string grows for them).
size_t text_size_bound(const Tree& tree, TreeFormat format, TreeTextForm form) {
  const uint64_t n = tree.nodes.size();
  const bool escaped = form == TreeTextForm::kJsonString;
  switch (format) {
    // Per line: its line feed, the prefix (at most 6 bytes a level), the
    // connector (10 bytes), the name and its "/".
    case TreeFormat::kTree: return tree.names.size() + 6 * tree.depth_sum + (escaped ? 9 : 8) * n;
    case TreeFormat::kMarkdown: return tree.names.size() + 2 * tree.depth_sum + (escaped ? 11 : 10) * n;
    // Per node up to six lines of 4 spaces a level, "name", "type" and
    // "children" with their quotes and punctuation.
    case TreeFormat::kJson: return tree.names.size() + 24 * tree.depth_sum + (escaped ? 90 : 64) * n;
  }
  return 0;
}

}  // namespace

void render_tree(const std::string& root, const TreeOptions& options, TreeTextForm form, std::string& out) {
  const std::string label = tree_label(root);
  const Tree tree = build_tree_node(root, label, options);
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
