// ctest-labels: tsan
#include "ops/disk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace pf = platform;

struct Reported {
  uint64_t done;
  std::string current;
  bool operator==(const Reported&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reported& r) { return os << r.done << " " << r.current; }

struct Scan {
  Result<DiskReport> report;
  std::vector<Reported> reports;
  uint64_t steps = 0;

  // Children as "name size files" with a "/" after a folder's name.
  std::vector<std::string> children() const {
    std::vector<std::string> out;
    for (const DiskChild& c : report->children) {
      out.push_back(c.name + (c.is_dir ? "/ " : " ") + std::to_string(c.size) + " " + std::to_string(c.files));
    }
    return out;
  }
  // The largest files' paths below `root`.
  std::vector<std::string> largest(const std::string& root) const {
    std::vector<std::string> out;
    for (const LargestFile& f : report->largest) out.push_back(f.path.substr(root.size() + 1));
    return out;
  }
};

// Each folder listed in ascending name order: a fixed order for the cases
// where the order in which files are met decides.
void by_name(pf::FolderListing& l, const pf::ListedFolder&) {
  std::sort(l.entries.begin(), l.entries.end(),
            [&](const pf::ListedEntry& a, const pf::ListedEntry& b) { return l.name(a) < l.name(b); });
}

Scan scan(const std::string& root, bool skip_hidden = false, pf::ListingHook order = by_name,
          const CancelFlag& cancel = CancelFlag()) {
  Scan s;
  std::mutex m;
  const ProgressCallback progress = [&](const Progress& p) {
    std::lock_guard lock(m);
    EXPECT_FALSE(p.total || p.phase);
    s.reports.push_back({p.done, p.current.value_or("<none>")});
  };
  DiskSeams seams{std::move(order)};
  s.report = scan_disk_usage(root, root, skip_hidden, progress, cancel, &seams);
  s.steps = seams.steps;
  return s;
}

TEST(DiskUsage, SampleTreeWithAndWithoutHiddenEntries) {
  testing::SampleTree f;
  const struct {
    bool skip_hidden;
    uint64_t bytes, files, steps;
    std::vector<std::string> children;
  } cases[] = {
      // Links are not walked; among the children a link to a file has its
      // own size, a link to a folder is a folder of 0. The FIFO is a file.
      {false,
       13,
       9,
       2 + 9 + 4 * 3,
       {"sub/ 6 4", "to-a 5 1", "a.txt 3 1", "sub-x.txt 2 1", ".hidden/ 1 1", "bad-\xef\xbf\xbd.txt 1 1", "fifo 0 1",
        "to-outside/ 0 0"}},
      {true,
       9,
       6,
       2 + 6 + 2 * 3,
       {"to-a 5 1", "a.txt 3 1", "sub/ 3 2", "sub-x.txt 2 1", "bad-\xef\xbf\xbd.txt 1 1", "fifo 0 1",
        "to-outside/ 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip_hidden);
    const Scan s = scan(f.root, c.skip_hidden);
    ASSERT_TRUE(s.report) << s.report.error();
    EXPECT_EQ(s.report->root, f.root);
    EXPECT_EQ(s.report->total_size, c.bytes);
    EXPECT_EQ(s.report->total_files, c.files);
    EXPECT_EQ(s.steps, c.steps);
    EXPECT_EQ(s.children(), c.children);
    EXPECT_EQ(s.report->children[0].path, f.root + "/" + s.report->children[0].name);
    EXPECT_EQ(s.report->largest.size(), c.files);
    EXPECT_TRUE(s.reports.empty());
  }
}

TEST(DiskUsage, TenAndTwoFivesTieByName) {
  TempDir t;
  t.write("f", std::string(10, 'x'));
  t.write("sub/a", std::string(5, 'y'));
  t.write("sub/b", std::string(5, 'z'));
  const Scan s = scan(t.str());
  ASSERT_TRUE(s.report);
  EXPECT_EQ(s.report->total_size, 20u);
  EXPECT_EQ(s.report->total_files, 3u);
  EXPECT_EQ(s.children(), (std::vector<std::string>{"f 10 1", "sub/ 10 2"}));
  EXPECT_EQ(s.largest(t.str()), (std::vector<std::string>{"f", "sub/a", "sub/b"}));
  EXPECT_EQ(s.report->largest[1].name, "a");
  EXPECT_EQ(s.steps, 2u + 3 + 3);
}

TEST(DiskUsage, LargestSetKeepsTheFirstMetAndGivesUpTheFirstPath) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> files;  // met in this order (by name)
    std::vector<std::string> largest;
  };
  std::vector<std::pair<std::string, size_t>> sixty;
  std::vector<std::string> first_fifty;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "d" + std::to_string(i / 10) + "/f" + std::to_string(i % 10);
    sixty.push_back({name, 4});
    if (i < 50) first_fifty.push_back(name);
  }
  // 48 files of 5, then "a/z" and "a-b" of 1 fill the set; a file of 9
  // gives up "a/z", the first by component ("a" < "a-b"), though it comes
  // later byte by byte; the last file of 1 is not larger and stays out.
  std::vector<std::pair<std::string, size_t>> boundary = {{"a-b", 1}, {"a/z", 1}};
  std::vector<std::string> kept = {"m9"};
  for (int i = 0; i < 48; ++i) {
    const std::string name = "k" + std::to_string(10 + i);
    boundary.push_back({name, 5});
    kept.push_back(name);
  }
  boundary.push_back({"m9", 9});
  boundary.push_back({"z", 1});
  kept.push_back("a-b");
  const Case cases[] = {{"sixty equal", sixty, first_fifty}, {"one larger", boundary, kept}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    for (const auto& [name, size] : c.files) t.write(name, std::string(size, 'q'));
    const Scan s = scan(t.str());
    ASSERT_TRUE(s.report);
    EXPECT_EQ(s.largest(t.str()), c.largest);
  }
  // Met in the other order, the other sixty-minus-ten stay.
  TempDir t;
  for (const auto& [name, size] : sixty) t.write(name, std::string(size, 'q'));
  const Scan reversed = scan(t.str(), false, [](pf::FolderListing& l, const pf::ListedFolder& at) {
    by_name(l, at);
    std::reverse(l.entries.begin(), l.entries.end());
  });
  std::vector<std::string> last_fifty(first_fifty.size());
  std::transform(sixty.begin() + 10, sixty.end(), last_fifty.begin(), [](const auto& f) { return f.first; });
  EXPECT_EQ(reversed.largest(t.str()), last_fifty);
}

TEST(DiskUsage, StepsCountedAsTheStackOfStepsWouldWithProgressAtEvery256) {
  // Root 2, "a" 3 with its 250 files, "b" unlistable 1: the 256th step is
  // b's, the 257th the file after it.
  TempDir t;
  for (int i = 0; i < 250; ++i) t.write("a/f" + std::to_string(1000 + i), "");
  t.write("b/hidden-by-the-fault", "1234");
  t.write("c", "");
  const testing::ScopedFault fault(pf::FaultOp::kListDir, t.str() + "/b", EACCES);
  const Scan s = scan(t.str());
  ASSERT_TRUE(s.report);
  EXPECT_EQ(s.steps, 257u);
  EXPECT_EQ(s.reports, (std::vector<Reported>{{256, "b"}}));
  EXPECT_EQ(s.children(), (std::vector<std::string>{"a/ 0 250", "b/ 0 0", "c 0 1"}));
}

TEST(DiskUsage, ReportsAtEveryMultipleOf256AndNeverAtTheEnd) {
  const struct {
    int files;
    std::vector<uint64_t> done;
  } cases[] = {{0, {}}, {253, {}}, {254, {256}}, {510, {256, 512}}, {1200, {256, 512, 768, 1024}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    TempDir t;
    for (int i = 0; i < c.files; ++i) t.write(std::to_string(i), "");
    const Scan s = scan(t.str(), false, {});
    ASSERT_TRUE(s.report);
    std::vector<uint64_t> done;
    for (const Reported& r : s.reports) done.push_back(r.done);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(s.steps, static_cast<uint64_t>(c.files) + 2);
  }
}

TEST(DiskUsage, RootsAndTheirFailures) {
  TempDir t;
  t.write("real/x", "12345678");
  const std::string file = t.write("file", "f");
  std::filesystem::create_directory_symlink("real", t.str() + "/link");
  {
    // A link to a folder as the root is measured through the link.
    const Scan s = scan(t.str() + "/link");
    ASSERT_TRUE(s.report);
    EXPECT_EQ(s.report->total_size, 8u);
    EXPECT_EQ(s.children(), (std::vector<std::string>{"x 8 1"}));
    EXPECT_EQ(s.report->largest.at(0).path, t.str() + "/link/x");
  }
  // A root that is no folder fails as one that cannot be listed.
  const std::pair<std::string, std::string> unlistable[] = {
      {file, "Not a directory (os error 20)"},
      {t.str() + "/missing", "No such file or directory (os error 2)"},
  };
  for (const auto& [bad, why] : unlistable) {
    EXPECT_EQ(scan(bad).report.error(), "无法读取目录 " + bad + ": " + why);
  }
  // A root that can be examined but not listed counts nothing and fails on
  // its second listing.
  const testing::ScopedFault fault(pf::FaultOp::kListDir, t.str() + "/real", EACCES);
  const Scan s = scan(t.str() + "/real");
  EXPECT_EQ(s.report.error(), "无法读取目录 " + t.str() + "/real: Permission denied (os error 13)");
  EXPECT_TRUE(s.reports.empty());
}

TEST(DiskUsage, FolderOfAnotherMountIsAFolderOfNothing) {
  TempDir t;
  t.mkdir("root/mnt");
  t.write("root/own", "12");
  t.write("elsewhere/big", std::string(100, 'b'));
  const std::string root = t.str() + "/root";
  if (mount((t.str() + "/elsewhere").c_str(), (root + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  const Scan s = scan(root);
  umount2((root + "/mnt").c_str(), MNT_DETACH);
  ASSERT_TRUE(s.report);
  EXPECT_EQ(s.report->total_size, 2u);
  EXPECT_EQ(s.children(), (std::vector<std::string>{"own 2 1", "mnt/ 0 0"}));
  EXPECT_EQ(s.steps, 3u);
}

TEST(DiskUsage, CancelAtAnyStepDiscardsEverything) {
  TempDir t;
  for (int i = 0; i < 600; ++i) t.write("d" + std::to_string(i % 7) + "/" + std::to_string(i), "x");
  CancelFlag cancel;
  std::vector<uint64_t> done;
  const ProgressCallback progress = [&](const Progress& p) {
    done.push_back(p.done);
    cancel.set();
  };
  EXPECT_EQ(scan_disk_usage(t.str(), t.str(), false, progress, cancel).error(), "已取消");
  EXPECT_EQ(done, (std::vector<uint64_t>{256}));
  CancelFlag before;
  before.set();
  EXPECT_EQ(scan(t.str(), false, {}, before).report.error(), "已取消");
}

}  // namespace
}  // namespace ordalis
