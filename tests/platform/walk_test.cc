#include "platform/walk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

struct Seen {
  std::string path;  // relative to the fixture's folder
  size_t depth;
  EntryKind kind;
  bool is_regular;
  bool operator==(const Seen&) const = default;
  bool operator<(const Seen& o) const { return path < o.path; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.path << " depth " << s.depth << " kind " << static_cast<int>(s.kind)
            << (s.is_regular ? " regular" : "");
}

struct Walked {
  std::vector<Seen> entries;  // in walk order
  std::vector<std::pair<std::string, int>> errors;
  bool finished = false;
};

constexpr auto D = EntryKind::kDir;
constexpr auto L = EntryKind::kLink;
constexpr auto O = EntryKind::kOther;

// A small tree with a link to a folder, a link to a file, a FIFO and a name
// that is not UTF-8.
struct TreeFixture {
  TempDir tmp;
  std::string top = tmp.str();
  std::string root = tmp.mkdir("root");
  TreeFixture() {
    tmp.write("root/a.txt", "aaa");
    tmp.write("root/sub/b.txt", "bb");
    tmp.write("root/sub/deeper/c.txt", "c");
    tmp.write("root/.hidden/h.txt", "h");
    tmp.write("root/bad-\xff.txt", "x");
    tmp.write("outside/o.txt", "o");
    EXPECT_EQ(symlink("../outside", (root + "/to-outside").c_str()), 0);
    EXPECT_EQ(symlink("a.txt", (root + "/to-a").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(symlink("root", (top + "/root-link").c_str()), 0);
  }

  Walked walk(const std::string& rel, WalkOptions options = {},
              std::function<WalkControl(const WalkEntry&)> control = {}) const {
    Walked w;
    const std::string start = top + "/" + rel;
    w.finished = WalkOutcome::kStopped != walk_tree(
        start, options,
        [&](const WalkEntry& e) {
          std::string p(e.path);
          EXPECT_TRUE(p.starts_with(start)) << p;
          w.entries.push_back({p.substr(top.size() + 1), e.depth, e.kind, e.is_regular});
          return control ? control(e) : WalkControl::kContinue;
        },
        [&](std::string_view p, int errnum) {
          w.errors.emplace_back(std::string(p).substr(top.size() + 1), errnum);
        });
    return w;
  }
};

const std::vector<Seen> kWholeTree = {
    {"root", 0, D, false},
    {"root/.hidden", 1, D, false},
    {"root/.hidden/h.txt", 2, O, true},
    {"root/a.txt", 1, O, true},
    {"root/bad-\xff.txt", 1, O, true},
    {"root/fifo", 1, O, false},
    {"root/sub", 1, D, false},
    {"root/sub/b.txt", 2, O, true},
    {"root/sub/deeper", 2, D, false},
    {"root/sub/deeper/c.txt", 3, O, true},
    {"root/to-a", 1, L, false},
    {"root/to-outside", 1, L, false},
};

std::vector<Seen> sorted(std::vector<Seen> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every folder comes before what it holds.
void expect_parents_first(const std::vector<Seen>& order) {
  for (size_t i = 0; i < order.size(); ++i) {
    auto slash = order[i].path.rfind('/');
    if (slash == std::string::npos) continue;
    std::string parent = order[i].path.substr(0, slash);
    auto at = std::find_if(order.begin(), order.end(), [&](const Seen& s) { return s.path == parent; });
    ASSERT_NE(at, order.end()) << order[i];
    EXPECT_LT(at - order.begin(), static_cast<long>(i)) << order[i];
  }
}

TEST(WalkTree, RootFirstLinksNeverFollowedBelowTheRoot) {
  TreeFixture f;
  Walked w = f.walk("root");
  EXPECT_TRUE(w.finished);
  EXPECT_TRUE(w.errors.empty());
  ASSERT_FALSE(w.entries.empty());
  EXPECT_EQ(w.entries.front(), (Seen{"root", 0, D, false}));
  EXPECT_EQ(sorted(w.entries), kWholeTree);
  expect_parents_first(w.entries);
}

TEST(WalkTree, RootForms) {
  TreeFixture f;
  struct Case {
    std::string name;
    std::string root;
    bool follow;
    std::vector<Seen> want;  // sorted
  };
  std::vector<Seen> via_link;
  for (const Seen& s : kWholeTree) via_link.push_back({"root-link" + s.path.substr(4), s.depth, s.kind, s.is_regular});
  std::vector<Seen> with_slash;
  for (const Seen& s : kWholeTree) with_slash.push_back({s.path == "root" ? "root/" : s.path, s.depth, s.kind, s.is_regular});
  const Case cases[] = {
      {"a link to a folder, followed", "root-link", true, sorted(via_link)},
      {"a link to a folder, not followed", "root-link", false, {{"root-link", 0, L, false}}},
      {"a trailing separator joins without doubling it", "root/", true, sorted(with_slash)},
      {"a file", "root/a.txt", true, {{"root/a.txt", 0, O, true}}},
      {"a link to a file, followed", "root/to-a", true, {{"root/to-a", 0, O, true}}},
      {"a FIFO", "root/fifo", true, {{"root/fifo", 0, O, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = f.walk(c.root, WalkOptions{.follow_root_link = c.follow});
    EXPECT_EQ(sorted(w.entries), c.want);
    EXPECT_TRUE(w.errors.empty());
  }
}

TEST(WalkTree, MissingAndNulRootsGoToTheErrorHandler) {
  TreeFixture f;
  Walked missing = f.walk("root/none");
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.errors, (std::vector<std::pair<std::string, int>>{{"root/none", ENOENT}}));

  bool visited = false;
  int got = 0;
  walk_tree(f.root + std::string("\0", 1), {}, [&](const WalkEntry&) {
    visited = true;
    return WalkControl::kContinue;
  }, [&](std::string_view, int e) { got = e; });
  EXPECT_FALSE(visited);
  EXPECT_EQ(got, ENOENT);
}

TEST(WalkTree, SkipPrunesAndStopEnds) {
  TreeFixture f;
  Walked pruned = f.walk("root", {}, [](const WalkEntry& e) {
    return e.name == "sub" || e.name.starts_with(".") ? WalkControl::kSkip : WalkControl::kContinue;
  });
  EXPECT_TRUE(pruned.finished);
  for (const Seen& s : pruned.entries) {
    EXPECT_FALSE(s.path.starts_with("root/sub/")) << s;
    EXPECT_FALSE(s.path.starts_with("root/.hidden/")) << s;
  }
  EXPECT_EQ(pruned.entries.size(), kWholeTree.size() - 4);

  Walked stopped = f.walk("root", {}, [](const WalkEntry& e) {
    return e.depth == 2 ? WalkControl::kStop : WalkControl::kContinue;
  });
  EXPECT_FALSE(stopped.finished);
  EXPECT_EQ(stopped.entries.back().depth, 2u);
}

TEST(WalkTree, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
  TreeFixture f;
  inject_fault(FaultOp::kListDir, f.root + "/sub", EACCES);
  Walked w = f.walk("root");
  clear_faults();
  EXPECT_TRUE(w.finished);
  EXPECT_EQ(w.errors, (std::vector<std::pair<std::string, int>>{{"root/sub", EACCES}}));
  std::vector<Seen> want;
  for (const Seen& s : kWholeTree) {
    if (!s.path.starts_with("root/sub/")) want.push_back(s);
  }
  EXPECT_EQ(sorted(w.entries), want);

  inject_fault(FaultOp::kListDir, f.root, EACCES);
  Walked root_fails = f.walk("root");
  clear_faults();
  EXPECT_EQ(root_fails.entries, (std::vector<Seen>{{"root", 0, D, false}}));
  EXPECT_EQ(root_fails.errors.size(), 1u);
}

TEST(WalkTree, TheHoldingFolderAnswersForItsEntries) {
  TreeFixture f;
  uint64_t total = 0;
  walk_tree(f.root, {}, [&](const WalkEntry& e) {
    if (e.depth > 0) {
      EXPECT_GE(e.dir_fd, 0);
    }
    if (e.is_regular) {
      // The name ends the path buffer, so its bytes are NUL-terminated.
      auto m = lstat_at(e.dir_fd, e.name.data());
      EXPECT_TRUE(m.has_value()) << e.path;
      if (m) total += m->size;
    }
    return WalkControl::kContinue;
  });
  EXPECT_EQ(total, 3u + 2 + 1 + 1 + 1);
}

TEST(WalkTree, AFileSystemMountedBelowTheRootIsNotEntered) {
  TreeFixture f;
  const std::string mnt = f.tmp.mkdir("root/mnt");
  if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << system_error_text(errno);
  }
  f.tmp.write("root/mnt/inside.txt", "i");
  Walked w = f.walk("root");
  Walked from_mount = f.walk("root/mnt");
  umount2(mnt.c_str(), MNT_DETACH);
  std::vector<Seen> want = kWholeTree;
  want.push_back({"root/mnt", 1, L, false});
  EXPECT_EQ(sorted(w.entries), sorted(want));
  // Started on it, the mounted file system is the walk's own.
  EXPECT_EQ(sorted(from_mount.entries),
            (std::vector<Seen>{{"root/mnt", 0, D, false}, {"root/mnt/inside.txt", 1, O, true}}));
}

// A bind mount shows this same file system again, with the same device:
// entered, it would show every file below it twice.
TEST(WalkTree, ABindMountOfTheSameFileSystemIsNotEntered) {
  TreeFixture f;
  const std::string mnt = f.tmp.mkdir("root/again");
  if (mount((f.root + "/sub").c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << system_error_text(errno);
  }
  Walked w = f.walk("root");
  umount2(mnt.c_str(), MNT_DETACH);
  std::vector<Seen> want = kWholeTree;
  want.push_back({"root/again", 1, L, false});
  EXPECT_EQ(sorted(w.entries), sorted(want));
}

}  // namespace
}  // namespace ordalis::platform
