// The tree export's own rules on real folders: the order of names beyond
// ASCII, names that are not UTF-8, a tree of many folders, mounts, paths
// past the system's limit, and labels.

#include "ops/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(TreeExport, OrderByFullLowerCaseBytes) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  // Files, each key as it sorts: "_u" (0x5F) before letters; "a" before
  // "a.txt" (a prefix first); "ä" (0xC3) after every ASCII letter; "İ"
  // lower-cases fully to "i" and a combining dot (0xCC 0x87), so "İx" sorts
  // after "iz" (its simple lower case "ix" would sort before).
  const std::vector<std::string> files = {"_u", "a", "a.txt", "B.txt", "i", "iz", "\xC4\xB0x", "\xC3\x84.txt"};
  const std::vector<std::string> folders = {"alpha", "Zeta"};
  for (const std::string& name : files) tmp.write("root/" + name, "x");
  for (const std::string& name : folders) tmp.mkdir("root/" + name);
  std::vector<std::string> want = {"root/"};
  for (const std::string& name : folders) want.push_back("├── " + name + "/");
  for (const std::string& name : files) want.push_back((name == files.back() ? "└── " : "├── ") + name);
  EXPECT_EQ(split_lines(render_tree(root, {})), want);
}

// Names equal but for letter case keep the order the listing gave them.
TEST(TreeExport, EqualKeysKeepTheListingOrder) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  for (const char* name : {"readme", "README", "ReadMe", "rEADME"}) tmp.write(std::string("root/") + name, "x");
  std::vector<std::string> want = {"root/"};
  auto listed = platform::list_directory(root);
  ASSERT_TRUE(listed);
  for (size_t i = 0; i < listed->size(); ++i) {
    want.push_back((i + 1 == listed->size() ? "└── " : "├── ") + (*listed)[i].name);
  }
  EXPECT_EQ(split_lines(render_tree(root, {})), want);
}

TEST(TreeExport, NamesThatAreNotUtf8ShowAsTheirReplacement) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/bad-\xff.txt", "x");
  tmp.write("root/dir-\xfe/inner.txt", "y");
  EXPECT_EQ(render_tree(root, {}), "root/\n├── dir-\xEF\xBF\xBD/\n│   └── inner.txt\n└── bad-\xEF\xBF\xBD.txt");
  EXPECT_EQ(render_tree(root, {.format = TreeFormat::kMarkdown}),
            "- **root/**\n  - **dir-\xEF\xBF\xBD/**\n    - inner.txt\n  - bad-\xEF\xBF\xBD.txt");
  const json doc = json::parse(render_tree(root, {.format = TreeFormat::kJson}));
  EXPECT_EQ(doc["children"][1]["name"], "bad-\xEF\xBF\xBD.txt");
  // The ignore list names entries as the page shows them.
  EXPECT_EQ(render_tree(root, {.ignore = {"dir-\xEF\xBF\xBD"}}), "root/\n└── bad-\xEF\xBF\xBD.txt");
}

// Written as a JSON string's body, each form reads back as the plain text,
// names that need escapes twice over (in the JSON form) included.
TEST(TreeExport, TheEscapedFormReadsBackAsThePlainText) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/say \"hi\"/back\\slash", "x");
  tmp.write("root/tab\there/\x01\x1f\x7f", "x");
  tmp.write("root/bad-\xff/\xE7\x85\xA7\xE7\x89\x87.jpg", "x");
  for (TreeFormat format : {TreeFormat::kTree, TreeFormat::kMarkdown, TreeFormat::kJson}) {
    const TreeOptions options{.format = format};
    std::string body = "[\"";
    render_tree(root, options, TreeTextForm::kJsonString, body);
    body += "\"]";
    EXPECT_EQ(json::parse(body).at(0).get<std::string>(), render_tree(root, options)) << static_cast<int>(format);
  }
  const json doc = json::parse(render_tree(root, {.format = TreeFormat::kJson}));
  EXPECT_EQ(doc["children"][1]["name"], "say \"hi\"");
  EXPECT_EQ(doc["children"][1]["children"][0]["name"], "back\\slash");
  EXPECT_EQ(doc["children"][2]["children"][0]["name"], "\x01\x1f\x7f");
}

// A name stays one entry on one line, and in Markdown stays text: control
// characters show as escapes and "\" as "\\", so no two names show alike;
// the list is Markdown that renders as the drawing shows the name, its
// punctuation and a start that would open a block of its own (a code
// block by leading spaces included) escaped. JSON keeps the name as it is.
TEST(TreeExport, NamesStayOneLineAndPlainTextInTheDrawingAndTheList) {
  const struct {
    std::string name, drawn, listed;
  } cases[] = {
      // A line break, and the two characters "\" "n", apart in every form.
      {"line\nbreak", R"(line\nbreak)", R"(line\\nbreak)"},
      {R"(line\nbreak)", R"(line\\nbreak)", R"(line\\\\nbreak)"},
      {R"(\)", R"(\\)", R"(\\\\)"},
      {"tab\tcr\r\x1b\x7f\xC2\x85", R"(tab\tcr\r\u001B\u007F\u0085)", R"(tab\\tcr\\r\\u001B\\u007F\\u0085)"},
      // Four spaces would make the item's text a code block, fewer would
      // be taken for its indent; the first is a character reference.
      {"    code", "    code", "&#32;   code"},
      {" # x", " # x", "&#32;# x"},
      {"*a* _b_ [c](d) `e` <f> ~g~ &amp; \\", "*a* _b_ [c](d) `e` <f> ~g~ &amp; \\\\",
       "\\*a\\* \\_b\\_ \\[c\\](d) \\`e\\` \\<f\\> \\~g\\~ \\&amp; \\\\\\\\"},
      {"# heading", "# heading", "\\# heading"},
      {"- item", "- item", "\\- item"},
      {"+", "+", "\\+"},
      {"12. item", "12. item", "12\\. item"},
      {"3) item", "3) item", "3\\) item"},
      {"---", "---", "\\---"},
      // Only a start that would open a block is escaped.
      {"#tag 1.txt -x 2.0", "#tag 1.txt -x 2.0", "#tag 1.txt -x 2.0"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string root = tmp.mkdir("root");
    tmp.write("root/" + c.name, "x");
    EXPECT_EQ(render_tree(root, {}), "root/\n└── " + c.drawn) << c.name;
    EXPECT_EQ(render_tree(root, {.format = TreeFormat::kMarkdown}), "- **root/**\n  - " + c.listed) << c.name;
    EXPECT_EQ(json::parse(render_tree(root, {.format = TreeFormat::kJson}))["children"][0]["name"], c.name);
  }
  // Folders too, and the root's label.
  TempDir tmp;
  const std::string root = tmp.mkdir("my_*root*");
  tmp.mkdir("my_*root*/a\nb");
  tmp.mkdir("my_*root*/    c");
  EXPECT_EQ(render_tree(root, {}), "my_*root*/\n├──     c/\n└── a\\nb/");
  EXPECT_EQ(render_tree(root, {.format = TreeFormat::kMarkdown}),
            "- **my\\_\\*root\\*/**\n  - **&#32;   c/**\n  - **a\\\\nb/**");
}

// The export of a tree as a plain recursive listing would draw it, with
// names that are ASCII and distinct when lower-cased.
void draw_reference(const fs::path& dir, size_t depth, size_t max_depth, const std::string& prefix, std::string& out) {
  std::vector<std::pair<bool, std::string>> kept;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    kept.emplace_back(e.is_directory(), e.path().filename().string());
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first;
    std::string x = a.second, y = b.second;
    for (char& c : x) c = static_cast<char>(std::tolower(c));
    for (char& c : y) c = static_cast<char>(std::tolower(c));
    return x < y;
  });
  for (size_t i = 0; i < kept.size(); ++i) {
    const bool last = i + 1 == kept.size();
    out += "\n" + prefix + (last ? "└── " : "├── ") + kept[i].second + (kept[i].first ? "/" : "");
    if (kept[i].first && depth + 1 < max_depth) {
      draw_reference(dir / kept[i].second, depth + 1, max_depth, prefix + (last ? "    " : "│   "), out);
    }
  }
}

// The walk yields a folder's entries with those of its sub-folders in
// between, many levels deep: each must still land under its own folder.
TEST(TreeExport, ABigTreeDrawsAsARecursiveListingWould) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  std::mt19937 rng(7);
  std::vector<std::string> folders = {"root"};
  for (size_t i = 0; folders.size() < 250; ++i) {
    const std::string parent = folders[rng() % folders.size()];
    const std::string name = parent + "/" + (rng() % 2 ? "D" : "d") + std::to_string(i);
    tmp.mkdir(name);
    folders.push_back(name);
    for (unsigned f = rng() % 6; f > 0; --f)
      tmp.write(name + "/" + (f % 2 ? "F" : "f") + std::to_string(i * 10 + f), "");
  }
  for (size_t max_depth : {3u, 20u}) {
    std::string want = "root/";
    draw_reference(root, 0, max_depth, "", want);
    EXPECT_EQ(render_tree(root, {.max_depth = max_depth}), want) << max_depth;
  }
}

// Another file system below the root is a folder to the user: shown, but
// not entered, like a bind mount of the same one.
TEST(TreeExport, MountsBelowTheRootAreShownButNotEntered) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/sub/inside.txt", "i");
  const std::string mnt = tmp.mkdir("root/mnt");
  const std::string bound = tmp.mkdir("root/bound");
  if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << platform::system_error_text(errno);
  }
  const bool bind = mount((root + "/sub").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
  tmp.write("root/mnt/on-tmpfs.txt", "t");
  const std::string text = render_tree(root, {});
  const std::string from_mount = render_tree(mnt, {});
  if (bind) umount2(bound.c_str(), MNT_DETACH);
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(text, bind ? "root/\n├── bound/\n├── mnt/\n└── sub/\n    └── inside.txt"
                       : "root/\n├── bound/\n│   └── inside.txt\n├── mnt/\n└── sub/\n    └── inside.txt");
  // Chosen as the root, a mount is listed.
  EXPECT_EQ(from_mount, "mnt/\n└── on-tmpfs.txt");
}

// Twenty levels of long names pass 4,096 bytes; the folder at the limit
// is shown, what it holds is not.
TEST(TreeExport, PathsPastTheSystemLimitAreListed) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  std::string dir = root;
  std::vector<std::string> want = {"root/"};
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= 20; ++level) {
    const std::string name = std::string(240, static_cast<char>('a' + level)) + std::to_string(level);
    // Made relative to its parent: mkdir() cannot take such a path.
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << level;
    const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    if (level == 20) testing::write_deep_file(dir + "/in-19.txt", "x");
    dir += "/" + name;
    const std::string indent(4 * (level - 1), ' ');
    want.push_back(indent + (level == 20 ? "├── " : "└── ") + name + "/");
  }
  close(fd);
  ASSERT_GT(dir.size(), 4096u);
  testing::write_deep_file(dir + "/below-the-limit.txt", "x");
  want.push_back(std::string(4 * 19, ' ') + "└── in-19.txt");
  EXPECT_EQ(split_lines(render_tree(root, {.max_depth = 20})), want);
}

TEST(TreeExport, Labels) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/proj", "proj"},
      {"/home/u/proj/", "proj"},
      {"/home/u/proj//", "proj"},
      {"proj", "proj"},
      {"/", "/"},
      {"//", "//"},
      {"/x/a\\b", "a\\b"},
      {"/x/bad-\xff", "bad-\xEF\xBF\xBD"},
  };
  for (const auto& [root, label] : cases) EXPECT_EQ(tree_label(root), label) << root;
}

}  // namespace
}  // namespace ordalis
