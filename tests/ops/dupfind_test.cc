#include "ops/dupfind.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "blake3.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string blake3_hex(std::string_view data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : out) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xf]);
  }
  return s;
}

// Content of `size` bytes that differs for each `seed` from the first byte.
std::string content(size_t size, char seed) {
  std::string s(size, seed);
  for (size_t i = 0; i < size; i += 97) s[i] = static_cast<char>(seed + i / 97);
  return s;
}

struct Reported {
  std::string phase;
  uint64_t done;
  uint64_t total;
};

struct Outcome {
  Result<std::vector<DupGroup>> groups;
  DupStats stats;
  std::vector<Reported> reports;

  // The groups as sets of paths relative to `root`, each with its size.
  std::set<std::pair<uint64_t, std::set<std::string>>> shape(const std::string& root) const {
    std::set<std::pair<uint64_t, std::set<std::string>>> out;
    for (const DupGroup& g : *groups) {
      std::set<std::string> files;
      for (const DupFile& f : g.files) files.insert(fs::relative(f.path, root).string());
      out.insert({g.size, files});
    }
    return out;
  }
  std::vector<Reported> of_phase(std::string_view phase) const {
    std::vector<Reported> out;
    for (const Reported& r : reports) {
      if (r.phase == phase) out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const Reported& a, const Reported& b) { return a.done < b.done; });
    return out;
  }
};

// Runs the finder; `on_report` sees every report first and may set the
// flag, the way a cancel command would while the stage runs.
Outcome run(const std::string& root, DupOptions options = {},
            std::function<void(const Progress&, const CancelFlag&)> on_report = {}) {
  Outcome r;
  std::mutex mutex;
  CancelFlag flag;
  const ProgressCallback progress = [&](const Progress& p) {
    if (on_report) on_report(p, flag);
    std::lock_guard lock(mutex);
    r.reports.push_back({std::string(*p.phase), p.done, p.total.value_or(~0ull)});
  };
  r.groups = find_duplicates(root, options, flag, progress, &r.stats);
  return r;
}

using Shape = std::set<std::pair<uint64_t, std::set<std::string>>>;

TEST(DupFind, GroupsCarryTheWholeContentDigestInResultOrder) {
  TempDir t;
  const std::string a = content(100, 'a'), b = content(120, 'b');
  const std::string c = content(50, 'c'), d = content(50, 'd');
  for (const char* p : {"x/a2", "a1", "y/z/a3"}) t.write(p, a);
  for (const char* p : {"b2", "b1"}) t.write(p, b);
  for (const char* p : {"c1", "c2"}) t.write(p, c);
  for (const char* p : {"d1", "d2"}) t.write(p, d);
  t.write("e1", "");
  t.write("e2", "");
  t.write("lonely", content(77, 'l'));

  Outcome r = run(t.str());
  ASSERT_TRUE(r.groups) << r.groups.error();
  const auto& g = *r.groups;
  ASSERT_EQ(g.size(), 5u);
  // 3 x 100 before 2 x 120; the two keys of 100 by hash; empty files last.
  EXPECT_EQ(g[0].hash, blake3_hex(a));
  EXPECT_EQ(g[0].size, 100u);
  EXPECT_EQ(g[1].hash, blake3_hex(b));
  const std::string hc = blake3_hex(c), hd = blake3_hex(d);
  const auto [lo, hi] = std::minmax(hc, hd);
  EXPECT_EQ(g[2].hash, lo);
  EXPECT_EQ(g[3].hash, hi);
  EXPECT_EQ(g[4].hash, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(g[4].size, 0u);

  std::vector<std::string> paths;
  for (const DupFile& f : g[0].files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{t.str() + "/a1", t.str() + "/x/a2", t.str() + "/y/z/a3"}));
  EXPECT_EQ(g[0].files[1].name, "a2");
  EXPECT_EQ(g[0].files[1].size, 100u);
  struct stat st;
  ASSERT_EQ(::stat((t.str() + "/x/a2").c_str(), &st), 0);
  EXPECT_EQ(g[0].files[1].modified, st.st_mtim.tv_sec);
}

// Which stage settles a pair of equal-sized files, seen through what the
// finder opened. Heads of at most 8 KiB are the whole file, so such files
// are never read twice.
TEST(DupFind, EachStageReadsOnlyWhatTheEarlierOnesCouldNotTellApart) {
  const std::string big = content(20000, 'q');
  std::string later = big;
  later[15000] ^= 1;
  std::string early = big;
  early[100] ^= 1;
  struct Case {
    const char* name;
    std::string first, second;
    bool grouped;
    uint64_t head_reads, whole_reads;
  };
  const Case cases[] = {
      {"different sizes", "abc", "abcd", false, 0, 0},
      {"differ in the first 8 KiB", big, early, false, 2, 0},
      {"equal first 8 KiB, differ later", big, later, false, 2, 2},
      {"equal big files", big, big, true, 2, 2},
      {"equal small files", content(8191, 's'), content(8191, 's'), true, 2, 0},
      // The head read asks for one byte more and meets the end: no second read.
      {"equal files of exactly 8 KiB", content(8192, 'k'), content(8192, 'k'), true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.write("one", c.first);
    t.write("sub/two", c.second);
    Outcome r = run(t.str());
    ASSERT_TRUE(r.groups);
    ASSERT_EQ(r.groups->size(), c.grouped ? 1u : 0u);
    if (c.grouped) {
      EXPECT_EQ((*r.groups)[0].hash, blake3_hex(c.first));
    }
    EXPECT_EQ(r.stats.head_reads, c.head_reads);
    EXPECT_EQ(r.stats.whole_reads, c.whole_reads);
  }
}

TEST(DupFind, MinimumSizeInBytesFromMebibytes) {
  const double inf = std::numeric_limits<double>::infinity();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const struct {
    double mb;
    uint64_t bytes;
  } cases[] = {
      {0, 0},
      {-1, 0},
      {-inf, 0},
      {std::nan(""), 0},
      {0.5, 524288},
      {1, 1048576},
      {1e-7, 0},
      {17592186044415.0, 18446744073708503040ull},
      {17592186044416.0, max},  // exactly 2^64 bytes
      {1e300, max},
      {inf, max},
  };
  for (const auto& c : cases) EXPECT_EQ(dup_min_size_bytes(c.mb), c.bytes) << c.mb;
}

TEST(DupFind, HiddenNamesAreLeftOutOnlyWhenAsked) {
  TempDir t;
  const std::string root = t.mkdir(".root");
  const std::string x = content(30, 'x');
  t.write(".root/a", x);
  t.write(".root/deep/b", x);
  t.write(".root/.git/c", x);
  t.write(".root/deep/.d", x);
  struct Case {
    bool skip_hidden;
    Shape groups;
  };
  const Case cases[] = {
      {true, {{30, {"a", "deep/b"}}}},
      {false, {{30, {"a", "deep/b", ".git/c", "deep/.d"}}}},
  };
  for (const Case& c : cases) {
    Outcome r = run(root, {0, c.skip_hidden});
    ASSERT_TRUE(r.groups);
    EXPECT_EQ(r.shape(root), c.groups) << c.skip_hidden;
  }
}

// Links are never entered nor counted, whatever they point to; a FIFO is
// not a file with content and is never opened (it would block the scan).
TEST(DupFind, OnlyRegularFilesBelowTheRootCount) {
  TempDir t;
  const std::string x = content(40, 'x');
  const std::string root = t.mkdir("root");
  t.write("root/a", x);
  t.write("root/b", x);
  t.write("outside/c", x);
  t.write("outside/d", x);
  fs::create_symlink(root + "/a", root + "/link-to-file");
  fs::create_symlink(t.str() + "/outside", root + "/link-to-folder");
  fs::create_symlink(root, root + "/loop");
  t.write("root/e1", "");
  t.write("root/e2", "");
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);

  Outcome r = run(root);
  ASSERT_TRUE(r.groups);
  EXPECT_EQ(r.shape(root), (Shape{{40, {"a", "b"}}, {0, {"e1", "e2"}}}));
  EXPECT_EQ(r.stats.candidates, 4u);

  // The root itself may be a link to a folder.
  fs::create_symlink(root, t.str() + "/root-link");
  Outcome through = run(t.str() + "/root-link");
  ASSERT_TRUE(through.groups);
  EXPECT_EQ(through.stats.candidates, 4u);
  EXPECT_EQ(through.groups->size(), 2u);
}

// A bind mount shows files of the tree a second time under the same
// device number: listing both paths as copies would invite the user to
// trash the only file.
TEST(DupFind, ABindMountInsideTheTreeShowsNoFileTwice) {
  TempDir t;
  const std::string x = content(60, 'x');
  const std::string root = t.mkdir("root");
  t.write("root/folder/a", x);
  t.write("root/copy-of-a", x);
  const std::string bound_folder = t.mkdir("root/bound");
  const std::string f = t.write("root/f", content(70, 'f'));
  const std::string g = t.write("root/g", content(70, 'g'));
  if (mount((root + "/folder").c_str(), bound_folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  const bool file_bound = mount(f.c_str(), g.c_str(), nullptr, MS_BIND, nullptr) == 0;
  Outcome r = run(root);
  Outcome from_mount = run(bound_folder + "/");
  umount2(bound_folder.c_str(), MNT_DETACH);
  if (file_bound) umount2(g.c_str(), MNT_DETACH);
  ASSERT_TRUE(r.groups);
  EXPECT_EQ(r.shape(root), (Shape{{60, {"copy-of-a", "folder/a"}}}));
  EXPECT_EQ(r.stats.candidates, file_bound ? 3u : 4u);
  // Chosen as the root, the bound folder is scanned as any other.
  ASSERT_TRUE(from_mount.groups);
  EXPECT_EQ(from_mount.stats.candidates, 1u);
}

TEST(DupFind, ReportsEverySixtyFourFilesOfEachPhase) {
  struct Case {
    int pairs;
    std::vector<uint64_t> steps;  // the done values of every phase
  };
  std::vector<uint64_t> many;  // past one batch of the walk's stat calls
  for (uint64_t d = 64; d <= 4200; d += 64) many.push_back(d);
  const Case cases[] = {{31, {}}, {32, {64}}, {64, {64, 128}}, {2100, many}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs);
    TempDir t;
    // Every pair shares size and content; one extra file of its own
    // size is kept by the walk but never hashed.
    for (int i = 0; i < c.pairs; ++i) {
      const std::string body = content(10 + i, 'a');
      t.write("p/" + std::to_string(i) + "a", body);
      t.write("q/" + std::to_string(i) + "b", body);
    }
    t.write("single", content(5000, 's'));
    Outcome r = run(t.str());
    ASSERT_TRUE(r.groups);
    EXPECT_EQ(r.groups->size(), static_cast<size_t>(c.pairs));
    const uint64_t hashed = 2 * c.pairs;
    // The walk reports in its own order; the hashing stages run on
    // several threads and may report out of order.
    std::vector<uint64_t> collected;
    for (const Reported& rep : r.reports) {
      if (rep.phase == "collect") collected.push_back(rep.done);
    }
    EXPECT_EQ(collected, c.steps);
    for (const char* phase : {"collect", "partial", "full"}) {
      SCOPED_TRACE(phase);
      std::vector<uint64_t> done;
      for (const Reported& rep : r.of_phase(phase)) {
        done.push_back(rep.done);
        EXPECT_EQ(rep.total, std::string_view(phase) == "collect" ? 0 : hashed);
      }
      // The walk also keeps the single file: 65 kept files still give one report.
      EXPECT_EQ(done, c.steps);
    }
  }
}

// The heads are read on all cores: a report held up on its way (here a
// slow listener on every other one) must not let a later count reach the
// page before it.
TEST(DupFind, HeadStageReportsArriveInTheOrderOfTheirCounts) {
  TempDir t;
  constexpr int kFolders = 40;
  for (int d = 0; d < kFolders; ++d) {
    for (int i = 0; i < static_cast<int>(kDupProgressStep); ++i) {
      t.write(fmt::format("d{}/{}", d, i), fmt::format("{:08}", d * 1000 + i));
    }
  }
  Outcome r = run(t.str(), {}, [](const Progress& p, const CancelFlag&) {
    if (*p.phase == "partial" && p.done / kDupProgressStep % 2 == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  ASSERT_TRUE(r.groups);
  std::vector<uint64_t> arrived, expected;
  for (const Reported& rep : r.reports) {
    if (rep.phase == "partial") arrived.push_back(rep.done);
  }
  for (uint64_t n = kDupProgressStep; n <= kFolders * kDupProgressStep; n += kDupProgressStep) expected.push_back(n);
  EXPECT_EQ(arrived, expected);
}

TEST(DupFind, FileThatCannotBeReadWholeIsInNoGroup) {
  TempDir t;
  for (int i = 0; i < 32; ++i) {
    const std::string body = content(9000 + i, 'f');
    t.write(std::to_string(i) + "a", body);
    t.write(std::to_string(i) + "b", body);
  }
  const std::string broken = t.str() + "/0a";
  // Armed once every head is read: the head stage passes, the full read fails.
  Outcome r = run(t.str(), {}, [&](const Progress& p, const CancelFlag&) {
    if (*p.phase == "partial" && p.done == *p.total) platform::inject_fault(platform::FaultOp::kOpenRead, broken, EIO);
  });
  platform::clear_faults();
  ASSERT_TRUE(r.groups);
  EXPECT_EQ(r.groups->size(), 31u);
  EXPECT_EQ(r.stats.full_total, 64u);
  EXPECT_EQ(r.stats.full_done, 63u);
  for (const DupGroup& g : *r.groups) EXPECT_NE(g.size, 9000u);
}

TEST(DupFind, HeadThatCannotBeReadOnlyMeetsOtherFailedHeads) {
  TempDir t;
  const std::string x = content(300, 'x');
  const std::string a = t.write("a", x), b = t.write("b", content(300, 'y'));
  t.write("c", x);
  platform::inject_fault(platform::FaultOp::kOpenRead, a, EACCES);
  platform::inject_fault(platform::FaultOp::kOpenRead, b, EACCES);
  Outcome r = run(t.str());
  platform::clear_faults();
  ASSERT_TRUE(r.groups);
  // a and b share the failed head and then fail whole: no group at all.
  EXPECT_TRUE(r.groups->empty());
  EXPECT_EQ(r.stats.full_total, 2u);
  EXPECT_EQ(r.stats.full_done, 0u);
}

TEST(DupFind, CancelInEachPhaseEndsWithTheCancelText) {
  TempDir t;
  for (int i = 0; i < 64; ++i) {
    const std::string body = content(9000 + i, 'c');
    t.write("a/" + std::to_string(i), body);
    t.write("b/" + std::to_string(i), body);
  }
  for (const char* phase : {"collect", "partial", "full"}) {
    SCOPED_TRACE(phase);
    Outcome r = run(t.str(), {}, [&](const Progress& p, const CancelFlag& flag) {
      if (*p.phase == phase) flag.set();
    });
    ASSERT_FALSE(r.groups);
    EXPECT_EQ(r.groups.error(), kCancelledText);
    // The stage stops where it is; no later phase starts.
    bool later = false, seen = false;
    for (const Reported& rep : r.reports) {
      if (rep.phase == phase) {
        seen = true;
      } else if (seen) {
        later = true;
      }
    }
    EXPECT_FALSE(later);
  }
}

// Paths of one file are one file: offered as each other's copies, they
// would free nothing when trashed.
TEST(DupFind, HardLinksOfOneFileCountOnce) {
  TempDir t;
  const std::string body = content(3000, 'h');
  const std::string first = t.write("a/first", body);
  ASSERT_EQ(link(first.c_str(), (t.str() + "/b-link").c_str()), 0);
  t.write("c/copy", body);
  // A file and its hard link alone: no group at all.
  const std::string lone = t.write("lone", content(4000, 'l'));
  ASSERT_EQ(link(lone.c_str(), (t.str() + "/lone-link").c_str()), 0);
  Outcome r = run(t.str());
  ASSERT_TRUE(r.groups);
  // The first path in path order stands for the file.
  EXPECT_EQ(r.shape(t.str()), (Shape{{3000, {"a/first", "c/copy"}}}));
}

// A file that changed since the walk measured it is not the file it was
// grouped by, and a file that holds more than its size says is not read
// on: the scan reads what it measured and one byte more.
TEST(DupFind, FilesThatChangedOrLieAboutTheirSizeAreLeftOut) {
  TempDir t;
  for (int i = 0; i < 32; ++i) {
    const std::string body = content(9000 + i, 'p');
    t.write("p/" + std::to_string(i), body);
    t.write("q/" + std::to_string(i), body);
  }
  const std::string body = content(20000, 'g');
  // Both grow alike: read to their ends they would still match, and be
  // offered as copies of a size they no longer have.
  const std::string grows = t.write("grows", body);
  const std::string twin = t.write("twin", body);
  bool grown = false;
  Outcome r = run(t.str(), {}, [&](const Progress& p, const CancelFlag&) {
    // Between the head and the full stage.
    if (*p.phase == kDupPhasePartial && !grown) {
      grown = true;
      std::ofstream(grows, std::ios::app) << "more";
      std::ofstream(twin, std::ios::app) << "more";
    }
  });
  ASSERT_TRUE(grown);
  ASSERT_TRUE(r.groups);
  EXPECT_EQ(r.groups->size(), 32u);
  for (const DupGroup& g : *r.groups) EXPECT_NE(g.size, 20000u);

  // /proc reports 0 bytes for files that hold many (each thread's
  // oom_score_adj holds "0\n"): none of them is grouped as empty, and the
  // pagemap files, which read on for minutes, cannot keep the scan going.
  const auto start = std::chrono::steady_clock::now();
  Outcome proc = run("/proc/self/");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(proc.groups);
  for (const DupGroup& g : *proc.groups) {
    for (const DupFile& f : g.files) EXPECT_FALSE(f.path.ends_with("/oom_score_adj")) << f.path;
  }
}

// The reads ask nothing the walk already answered, so what changed after
// the walk measured a file must show in what is read: a file that grew or
// shrank, one replaced by a FIFO (an empty one too, which reads as nothing
// like a FIFO does), and a folder replaced by a link, whose files must not
// be read through it.
TEST(DupFind, WhatChangedAfterTheWalkMeasuredItIsLeftOut) {
  TempDir t;
  const std::string small = content(2000, 'g');
  const std::string grows = t.write("grows", small), grows_too = t.write("grows-too", small);
  const std::string shrinks = t.write("shrinks", content(2500, 's')),
                    shrinks_too = t.write("shrinks-too", content(2500, 's'));
  const std::string fifo = t.write("fifo", content(1000, 'f')), fifo_too = t.write("fifo-too", content(1000, 'f'));
  const std::string empty = t.write("empty", ""), empty_too = t.write("empty-too", "");
  t.write("kept", content(3000, 'k'));
  t.write("kept-too", content(3000, 'k'));
  const std::string sub = t.mkdir("sub");
  t.write("sub/x", content(4000, 'x'));
  t.write("sub/y", content(4000, 'x'));
  t.write("elsewhere/x", content(4000, 'x'));
  t.write("elsewhere/y", content(4000, 'x'));
  // Past the first report of the walk, which comes after the root's own
  // files: each filler has a size of its own.
  for (int i = 0; i < 200; ++i)
    t.write("filler/" + std::to_string(i % 4) + "/" + std::to_string(i), content(10000 + i, 'z'));
  bool changed = false;
  Outcome r = run(t.str(), {}, [&](const Progress& p, const CancelFlag&) {
    if (*p.phase != kDupPhaseCollect || changed) return;
    changed = true;
    for (const std::string& f : {grows, grows_too}) std::ofstream(f, std::ios::app) << "more";
    for (const std::string& f : {shrinks, shrinks_too}) fs::resize_file(f, 100);
    for (const std::string& f : {fifo, fifo_too, empty, empty_too}) {
      fs::remove(f);
      mkfifo(f.c_str(), 0600);
    }
    fs::rename(sub, sub + "-old");
    fs::create_directory_symlink(t.str() + "/elsewhere", sub);
  });
  ASSERT_TRUE(changed);
  ASSERT_TRUE(r.groups);
  EXPECT_EQ(r.shape(t.str()), (Shape{{3000, {"kept", "kept-too"}}, {4000, {"elsewhere/x", "elsewhere/y"}}}));
}

// Deep trees pass the system's path limit; their files are found, read
// and grouped like any other.
TEST(DupFind, FilesBelowThePathLimitAreFoundToo) {
  TempDir t;
  const std::string deep = testing::deep_folder(t, 4200);
  const std::string body = content(5000, 'd');
  testing::write_deep_file(deep + "/one", body);
  testing::write_deep_file(deep + "/two", body);
  Outcome r = run(t.str());
  ASSERT_TRUE(r.groups);
  ASSERT_EQ(r.groups->size(), 1u);
  EXPECT_EQ((*r.groups)[0].files.size(), 2u);
  EXPECT_EQ((*r.groups)[0].files[0].path, deep + "/one");
}

}  // namespace
}  // namespace ordalis
