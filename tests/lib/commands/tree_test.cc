// The tree export as the page calls it, on real folders: the refusals in
// their order, the depth limits, the filters, the order of entries and the
// three texts exactly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::Reply;
using testing::TempDir;

struct Request {
  std::string dir;
  std::string format = "tree";
  json max_depth = 8;
  std::vector<std::string> ignore;
  bool dirs_only = false;
  bool skip_hidden = false;
};

Reply render(const Request& r) {
  return call("tree_render", {{"dir", r.dir},
                              {"format", r.format},
                              {"maxDepth", r.max_depth},
                              {"ignore", r.ignore},
                              {"dirsOnly", r.dirs_only},
                              {"skipHidden", r.skip_hidden}});
}

// The answered text; a refusal fails the test.
std::string text_of(const Request& r) {
  const Reply reply = render(r);
  EXPECT_TRUE(reply.ok) << reply.text;
  if (!reply.ok) return "";
  const json answer = reply.value();
  EXPECT_EQ(answer.size(), 1u) << reply.text;
  return answer.at("text").get<std::string>();
}

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

// The small project of the three forms: proj/src/a.txt and proj/readme.md.
struct Project {
  TempDir tmp;
  std::string dir = tmp.mkdir("proj");
  Project() {
    tmp.write("proj/src/a.txt", "a");
    tmp.write("proj/readme.md", "r");
  }
};

TEST(TreeRender, TheThreeFormsExactly) {
  Project p;
  const std::string json_text = lines({
      "{",
      "  \"name\": \"proj\",",
      "  \"type\": \"dir\",",
      "  \"children\": [",
      "    {",
      "      \"name\": \"src\",",
      "      \"type\": \"dir\",",
      "      \"children\": [",
      "        {",
      "          \"name\": \"a.txt\",",
      "          \"type\": \"file\"",
      "        }",
      "      ]",
      "    },",
      "    {",
      "      \"name\": \"readme.md\",",
      "      \"type\": \"file\"",
      "    }",
      "  ]",
      "}",
  });
  const std::pair<std::string, std::string> cases[] = {
      {"tree", lines({"proj/", "├── src/", "│   └── a.txt", "└── readme.md"})},
      {"markdown", lines({"- **proj/**", "  - **src/**", "    - a.txt", "  - readme.md"})},
      {"md", lines({"- **proj/**", "  - **src/**", "    - a.txt", "  - readme.md"})},
      {"json", json_text},
  };
  for (const auto& [format, want] : cases) {
    EXPECT_EQ(text_of({.dir = p.dir, .format = format}), want) << format;
  }
  // The answer carries the text as one JSON string.
  const std::string answer = json{{"text", json_text}}.dump();
  EXPECT_EQ(render({.dir = p.dir, .format = "json"}).text, answer);
}

TEST(TreeRender, RefusalsInTheirOrder) {
  Project p;
  const std::string file = p.dir + "/readme.md";
  const std::string missing = p.dir + "/missing";
  const std::string kFormat = "format 仅支持 tree / markdown / json";
  const std::pair<Request, std::string> cases[] = {
      {{.dir = p.dir, .format = "Tree"}, kFormat},
      {{.dir = p.dir, .format = "MD"}, kFormat},
      {{.dir = p.dir, .format = "text"}, kFormat},
      {{.dir = p.dir, .format = ""}, kFormat},
      // The format is looked at before the folder.
      {{.dir = missing, .format = "txt"}, kFormat},
      {{.dir = file}, "不是目录: " + file},
      {{.dir = missing, .format = "json"}, "不是目录: " + missing},
      {{.dir = p.dir + std::string("\0x", 2)}, "不是目录: " + p.dir + std::string("\0x", 2)},
  };
  for (const auto& [request, want] : cases) {
    const Reply reply = render(request);
    EXPECT_FALSE(reply.ok) << request.dir << " " << request.format;
    EXPECT_EQ(reply.text, want);
  }
  // A depth the page cannot have meant is refused by the argument decoding.
  for (const json& depth : {json(-1), json(1.5), json("8")}) {
    const Reply reply = render({.dir = p.dir, .max_depth = depth});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("invalid args `maxDepth` for command `tree_render`: ")) << reply.text;
  }
}

TEST(TreeRender, DepthIsClampedToOneToTwenty) {
  TempDir tmp;
  std::string rel = "root";
  for (int i = 1; i <= 22; ++i) rel += "/d" + std::to_string(i);
  tmp.mkdir(rel);
  const std::string root = tmp.str() + "/root";
  const std::string one = text_of({.dir = root, .max_depth = 1});
  EXPECT_EQ(one, lines({"root/", "└── d1/"}));
  EXPECT_EQ(text_of({.dir = root, .max_depth = 0}), one);
  const std::string twenty = text_of({.dir = root, .max_depth = 20});
  EXPECT_EQ(std::count(twenty.begin(), twenty.end(), '\n'), 20);
  EXPECT_TRUE(twenty.ends_with("└── d20/")) << twenty;
  EXPECT_EQ(text_of({.dir = root, .max_depth = 50}), twenty);
  EXPECT_EQ(text_of({.dir = root, .max_depth = json(uint64_t{18446744073709551615u})}), twenty);
  // In JSON the folder at the limit has no children key.
  const json limited = json::parse(text_of({.dir = root, .format = "json", .max_depth = 1}));
  EXPECT_EQ(limited,
            (json{{"name", "root"}, {"type", "dir"}, {"children", json::array({{{"name", "d1"}, {"type", "dir"}}})}}));
}

// A root that is itself named node_modules, with hidden, ignored, linked
// and special entries at two levels.
struct Filtered {
  TempDir tmp;
  std::string dir = tmp.mkdir("node_modules");
  Filtered() {
    tmp.write("node_modules/.git/HEAD", "h");
    tmp.write("node_modules/node_modules/dep.js", "d");
    tmp.write("node_modules/src/node_modules/inner.js", "i");
    tmp.write("node_modules/src/main.c", "m");
    tmp.write("node_modules/docs/Node_Modules/keep.js", "k");
    tmp.write("node_modules/docs/node_modules", "a file of that name");
    if (symlink("src", (dir + "/to-src").c_str()) != 0 || symlink("src/main.c", (dir + "/to-main").c_str()) != 0 ||
        symlink("nowhere", (dir + "/dangling").c_str()) != 0 || mkfifo((dir + "/fifo").c_str(), 0644) != 0) {
      throw std::runtime_error("cannot make the filtered folder");
    }
  }
};

TEST(TreeRender, FiltersHiddenIgnoredLinksAndFiles) {
  Filtered f;
  struct Case {
    std::string name;
    Request request;
    std::string want;
  };
  const Case cases[] = {
      {"everything but the links",
       {.dir = f.dir},
       lines({"node_modules/", "├── .git/", "│   └── HEAD", "├── docs/", "│   ├── Node_Modules/", "│   │   └── keep.js",
              "│   └── node_modules", "├── node_modules/", "│   └── dep.js", "├── src/", "│   ├── node_modules/",
              "│   │   └── inner.js", "│   └── main.c", "└── fifo"})},
      {"hidden left out with what it holds",
       {.dir = f.dir, .skip_hidden = true},
       lines({"node_modules/", "├── docs/", "│   ├── Node_Modules/", "│   │   └── keep.js", "│   └── node_modules",
              "├── node_modules/", "│   └── dep.js", "├── src/", "│   ├── node_modules/", "│   │   └── inner.js",
              "│   └── main.c", "└── fifo"})},
      {"an ignored name at every level, folder or file, never the root",
       {.dir = f.dir, .ignore = {"node_modules", "HEAD"}},
       lines({"node_modules/", "├── .git/", "├── docs/", "│   └── Node_Modules/", "│       └── keep.js", "├── src/",
              "│   └── main.c", "└── fifo"})},
      {"an ignore entry is a whole name",
       {.dir = f.dir, .ignore = {"node", "modules", "node_modules "}},
       text_of({.dir = f.dir})},
      {"folders only",
       {.dir = f.dir, .dirs_only = true},
       lines({"node_modules/", "├── .git/", "├── docs/", "│   └── Node_Modules/", "├── node_modules/", "└── src/",
              "    └── node_modules/"})},
      {"all three",
       {.dir = f.dir, .ignore = {"node_modules"}, .dirs_only = true, .skip_hidden = true},
       lines({"node_modules/", "├── docs/", "│   └── Node_Modules/", "└── src/"})},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.request), c.want) << c.name;
}

// An empty folder, one that cannot be listed and one at the depth limit
// each give the one line of their own, and no children key in JSON.
TEST(TreeRender, FoldersWithoutShownContent) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.mkdir("root/empty");
  tmp.write("root/locked/secret.txt", "s");
  tmp.write("root/outer/limited/below.txt", "b");
  testing::ScopedFault denied(platform::FaultOp::kListDir, root + "/locked", EACCES);
  EXPECT_EQ(text_of({.dir = root, .max_depth = 2}),
            lines({"root/", "├── empty/", "├── locked/", "└── outer/", "    └── limited/"}));
  EXPECT_EQ(text_of({.dir = root, .format = "markdown", .max_depth = 2}),
            lines({"- **root/**", "  - **empty/**", "  - **locked/**", "  - **outer/**", "    - **limited/**"}));
  const json doc = json::parse(text_of({.dir = root, .format = "json", .max_depth = 2}));
  const auto bare = [](std::string name) { return json{{"name", name}, {"type", "dir"}}; };
  EXPECT_EQ(
      doc, (json{{"name", "root"},
                 {"type", "dir"},
                 {"children",
                  json::array({bare("empty"),
                               bare("locked"),
                               {{"name", "outer"}, {"type", "dir"}, {"children", json::array({bare("limited")})}}})}}));
}

TEST(TreeRender, AFolderWithNothingKeptIsOneLineOrFourLinesOfJson) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/.only-hidden", "h");
  const std::pair<std::string, std::string> cases[] = {
      {"tree", "root/"},
      {"markdown", "- **root/**"},
      {"json", lines({"{", "  \"name\": \"root\",", "  \"type\": \"dir\"", "}"})},
  };
  for (const auto& [format, want] : cases) {
    EXPECT_EQ(text_of({.dir = root, .format = format, .skip_hidden = true}), want) << format;
  }
  // The root itself unlistable: the same one line, and no refusal.
  testing::ScopedFault denied(platform::FaultOp::kListDir, root, EACCES);
  EXPECT_EQ(text_of({.dir = root}), "root/");
}

TEST(TreeRender, FoldersFirstThenLowerCasedNames) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  for (const char* name : {"B.txt", "Zeta", "a.txt", "alpha"}) {
    if (std::string(name).find('.') == std::string::npos) {
      tmp.mkdir(std::string("root/") + name);
    } else {
      tmp.write(std::string("root/") + name, "x");
    }
  }
  EXPECT_EQ(text_of({.dir = root}), lines({"root/", "├── alpha/", "├── Zeta/", "├── a.txt", "└── B.txt"}));
}

TEST(TreeRender, RootLabels) {
  TempDir tmp;
  tmp.write("proj/a.txt", "a");
  tmp.write("x\\y/a\\b/c.txt", "c");
  EXPECT_EQ(text_of({.dir = tmp.str() + "/proj/"}), lines({"proj/", "└── a.txt"}));
  EXPECT_EQ(text_of({.dir = tmp.str() + "/proj/", .format = "markdown"}), lines({"- **proj/**", "  - a.txt"}));
  // A backslash is a name character here, shown doubled in the drawing
  // (where it starts the escapes of control characters) as in JSON.
  EXPECT_EQ(text_of({.dir = tmp.str() + "/x\\y"}), lines({R"(x\\y/)", R"(└── a\\b/)", "    └── c.txt"}));
  const std::string doc = text_of({.dir = tmp.str() + "/x\\y", .format = "json", .dirs_only = true});
  EXPECT_EQ(doc, lines({"{", "  \"name\": \"x\\\\y\",", "  \"type\": \"dir\",", "  \"children\": [", "    {",
                        "      \"name\": \"a\\\\b\",", "      \"type\": \"dir\"", "    }", "  ]", "}"}));
  // The file system's root has no last name: the whole path is its label.
  const std::string top = text_of({.dir = "/", .max_depth = 1, .dirs_only = true});
  EXPECT_TRUE(top.starts_with("//\n")) << top.substr(0, 40);
}

}  // namespace
}  // namespace ordalis
