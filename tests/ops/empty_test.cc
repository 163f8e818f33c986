#include "ops/empty.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;

// A tree as lines: "d:a/b" a folder, "f:a/x" a file, "l:a/to>target" a
// link, "p:a/fifo" a FIFO, "u:a/b" a folder that cannot be listed (the
// fault seam, as a folder without the right to read it would be), "r:a/b"
// one that opens but whose entries cannot be read (a damaged folder),
// "b:a/b" one whose listing breaks off after its first read, which held
// only the empty folder "seen".
void make_tree(const TempDir& t, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    const std::string what(line.substr(2));
    const std::string at = t.str() + "/" + what;
    const std::string entry = what.substr(0, what.find('>'));
    if (const size_t slash = entry.rfind('/'); slash != std::string::npos) t.mkdir(entry.substr(0, slash));
    switch (line[0]) {
      case 'd': t.mkdir(what); break;
      case 'f': t.write(what, "x"); break;
      case 'p':
        if (mkfifo(at.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
        break;
      case 'l': {
        const std::string target = what.substr(entry.size() + 1);
        if (symlink(target.c_str(), (t.str() + "/" + entry).c_str()) != 0) throw std::runtime_error("symlink");
        break;
      }
      case 'u':
        t.mkdir(what);
        t.write(what + "/unseen", "x");
        platform::inject_fault(platform::FaultOp::kListDir, at, EACCES);
        break;
      case 'r':
        t.write(what + "/unseen", "x");
        platform::inject_fault(platform::FaultOp::kReadDirNone, at, EIO);
        break;
      case 'b':
        t.mkdir(what + "/seen");
        platform::inject_fault(platform::FaultOp::kReadDir, at, EIO);
        break;
    }
  }
}

struct Faults {
  ~Faults() { platform::clear_faults(); }
};

Result<std::vector<std::string>> scan(const std::string& root, std::string_view text, bool skip_hidden) {
  return scan_empty_folders(root, text, skip_hidden, CancelFlag(), ProgressCallback());
}

TEST(EmptyFolders, ListsWhatHoldsNothingThatCountsDeepestFirst) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> tree;
    bool skip_hidden;
    std::vector<std::string> expected;  // below the root
  };
  const Case cases[] = {
      {"an empty root lists nothing", {}, false, {}},
      {"a chain, each inside the other", {"d:a/b/c"}, false, {"a/b/c", "a/b", "a"}},
      {"one depth in byte order", {"d:a", "d:B", "d:_"}, false, {"B", "_", "a"}},
      {"a file keeps its folder off, not the empty one beside it", {"d:a/b", "f:a/f"}, false, {"a/b"}},
      {"a file deep down keeps every folder above it off",
       {"d:a/b/c/d", "f:a/b/c/f", "d:a/e"},
       false,
       {"a/b/c/d", "a/e"}},
      {"hidden entries count when not skipped",
       {"f:x/.git/config", "f:y/.env", "d:z/.cache"},
       false,
       {"z/.cache", "z"}},
      {"hidden entries count as nothing when skipped",
       {"f:x/.git/config", "f:y/.env", "d:z/.cache"},
       true,
       {"x", "y", "z"}},
      {"links are nothing, whatever they point at",
       {"d:to-dir", "f:file", "d:l/a", "l:l/a/dir>../../to-dir", "d:l/b", "l:l/b/file>../../file", "d:l/c",
        "l:l/c/nowhere>missing"},
       false,
       {"l/a", "l/b", "l/c", "l", "to-dir"}},
      {"a FIFO counts as content", {"p:a/fifo", "d:b"}, false, {"b"}},
      {"an unlistable folder keeps itself and its ancestors off",
       {"u:a/b/locked", "d:a/b/c", "d:a/b/locked-not/x", "d:a/d"},
       false,
       {"a/b/locked-not/x", "a/b/c", "a/b/locked-not", "a/d"}},
      // What could not be read may hold anything: such a folder is never
      // offered for the trash, nor is any folder above it.
      {"a folder that opens but cannot be read keeps itself and its ancestors off",
       {"r:a/b/unread", "d:a/c"},
       false,
       {"a/c"}},
      {"a listing that breaks off part-way does the same, whatever it read before",
       {"b:a/part", "d:a/c"},
       false,
       {"a/part/seen", "a/c"}},
      {"names that are not UTF-8 come as the page shows them", {"d:bad\xff"}, false, {"bad\xef\xbf\xbd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    Faults faults;
    make_tree(t, c.tree);
    auto found = scan(t.str(), t.str(), c.skip_hidden);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> expected;
    for (const std::string& rel : c.expected) expected.push_back(t.str() + "/" + rel);
    EXPECT_EQ(*found, expected);
  }
}

TEST(EmptyFolders, RootIsNeverListedHoweverItIsSpelled) {
  TempDir t;
  t.mkdir("top/a");
  make_tree(t, {"l:link>top"});
  const std::string top = t.str() + "/top";
  struct Case {
    std::string root;
    std::vector<std::string> expected;
  } cases[] = {
      {top, {top + "/a"}},
      {top + "/", {top + "/a"}},
      {top + "//", {top + "//a"}},
      // A link to a folder as the root is walked as that folder.
      {t.str() + "/link", {t.str() + "/link/a"}},
      {t.str() + "/link/", {t.str() + "/link/a"}},
  };
  for (const Case& c : cases) {
    auto found = scan(c.root, c.root, false);
    ASSERT_TRUE(found) << c.root << ": " << found.error();
    EXPECT_EQ(*found, c.expected) << c.root;
  }
  // The root's own listing failing gives nothing, and no error.
  Faults faults;
  platform::inject_fault(platform::FaultOp::kListDir, top, EACCES);
  auto locked = scan(top, top, false);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->empty());
}

// The walk does not enter another file system and shows its folder as a
// link; trashing the folder that holds it would take that file system
// along, so it counts as content. Needs the right to mount.
TEST(EmptyFolders, AFolderWhereAnotherFileSystemIsMountedCountsAsContent) {
  TempDir t;
  t.mkdir("holder/mnt");
  t.mkdir("plain");
  const std::string at = t.str() + "/holder/mnt";
  if (mount("none", at.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no right to mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{at};
  auto found = scan(t.str(), t.str(), false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::vector<std::string>{t.str() + "/plain"});
}

TEST(EmptyFolders, AnsweredPathsStartWithTheRootAsThePageSentIt) {
  TempDir t;
  t.mkdir("a/b");
  auto found = scan(t.str(), "as-sent", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{"as-sent/a/b", "as-sent/a"}));
}

TEST(EmptyFolders, NothingBelowARootThatIsNoFolderWhenTheScanRuns) {
  TempDir t;
  const std::string file = t.write("file", "x");
  for (const std::string& root : {file, t.str() + "/missing"}) {
    auto found = scan(root, "page text", false);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
  }
}

TEST(EmptyFolders, StepsAreTwoPerFolderAndEachLooksAtTheFlag) {
  TempDir t;
  // 127 folders and the root: 256 steps, one report on the very last.
  for (int i = 0; i < 126; ++i) t.mkdir("e/" + std::to_string(i));
  std::vector<uint64_t> reports;
  const ProgressCallback record = [&](const Progress& p) {
    EXPECT_FALSE(p.current.has_value());
    reports.push_back(p.done);
  };
  auto found = scan_empty_folders(t.str(), t.str(), false, CancelFlag(), record);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 127u);
  EXPECT_EQ(reports, std::vector<uint64_t>{256});

  // A flag set at a report stops the scan before its next step.
  t.mkdir("f");
  CancelFlag flag;
  reports.clear();
  const ProgressCallback cancel_at_report = [&](const Progress& p) {
    reports.push_back(p.done);
    flag.set();
  };
  auto stopped = scan_empty_folders(t.str(), t.str(), false, flag, cancel_at_report);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "已取消");
  EXPECT_EQ(reports, std::vector<uint64_t>{256});
}

}  // namespace
}  // namespace ordalis
