// ctest-labels: tsan
#include "platform/walk/read_ahead_walk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/open_files.h"
#include "platform/walk/parallel_walk.h"
#include "platform/walk/walk.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

// One step as a line: "path depth kind[ size][ error N]", or "leave path".
using Trace = std::vector<std::string>;

std::string kind_name(EntryKind k) { return k == EntryKind::kDir ? "dir" : k == EntryKind::kLink ? "link" : "other"; }

// `pause` holds the caller back after its first step, so the workers run
// as far ahead as they may.
Trace read_ahead(const std::string& top, const std::string& root, ReadAheadOptions options,
                 WalkOutcome* outcome = nullptr, std::chrono::milliseconds pause = {}) {
  Trace out;
  const bool sizes = options.sizes;
  ReadAheadWalk walk(root, std::move(options));
  while (const WalkStep* s = walk.next()) {
    if (out.empty()) std::this_thread::sleep_for(pause);
    std::string path = s->depth == 0 ? root : join_path(walk.folder(), s->name);
    path = path.substr(top.size() + 1);
    if (s->leave) {
      out.push_back("leave " + path);
      if (s->error != 0) out.back() += " error " + std::to_string(s->error);
      continue;
    }
    std::string line = path + " " + std::to_string(s->depth) + " " + kind_name(s->kind);
    if (sizes && s->kind != EntryKind::kDir) line += " " + std::to_string(s->size);
    if (s->error != 0) line += " error " + std::to_string(s->error);
    out.push_back(line);
  }
  if (outcome != nullptr) *outcome = walk.outcome();
  return out;
}

// The sequential walker's steps in its order, in the same form (without
// sizes, which it does not read).
Trace sequential(const std::string& top, const std::string& root, WalkRules rules) {
  Trace out;
  walk_tree(root, rules, [&](const WalkEntry& e) {
    std::string path(e.path);
    path = path.size() > top.size() ? path.substr(top.size() + 1) : ".";
    if (e.leave) {
      out.push_back("leave " + path);
    } else {
      out.push_back(path + " " + std::to_string(e.depth) + " " + kind_name(e.kind));
    }
    if (e.error != 0) out.back() += " error " + std::to_string(e.error);
    return WalkControl::kContinue;
  });
  return out;
}

TEST(ReadAheadWalk, SampleTreeInTheSequentialWalkersOrderWithOwnSizes) {
  ordalis::testing::SampleTree f;
  for (bool skip_hidden : {false, true}) {
    SCOPED_TRACE(skip_hidden);
    for (unsigned threads : {1u, 4u}) {
      EXPECT_EQ(read_ahead(f.top, f.root, {.rules = {.skip_hidden = skip_hidden}, .threads = threads}),
                sequential(f.top, f.root, {.skip_hidden = skip_hidden}));
      const Trace got =
          read_ahead(f.top, f.root, {.rules = {.skip_hidden = skip_hidden}, .sizes = true, .threads = threads});
      // Own sizes: a link's is its target text's length, a FIFO's 0.
      for (const char* line : {"root/a.txt 1 other 3", "root/to-a 1 link 5", "root/fifo 1 other 0",
                               "root/sub/deeper/c.txt 3 other 1", "root/to-outside 1 link 10"}) {
        EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line;
      }
      EXPECT_EQ(got.front(), "root 0 dir");
      EXPECT_EQ(got.back(), "leave root");
      EXPECT_EQ(std::count(got.begin(), got.end(), "root/.hidden 1 dir"), skip_hidden ? 0 : 1);
    }
  }
}

TEST(ReadAheadWalk, BusyTreeKeepsTheOrderOnEveryThreadCount) {
  TempDir t;
  // Wide and deep enough that workers race ahead of the caller.
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 6; ++b) {
      const std::string dir = "root/a" + std::to_string(a) + "/b" + std::to_string(b);
      for (int i = 0; i < 8; ++i) t.write(dir + "/f" + std::to_string(i), std::string(i, 'x'));
      t.mkdir(dir + "/c/d/e");
    }
  }
  const std::string root = t.str() + "/root";
  const Trace expected = sequential(t.str(), root, {});
  // With few open files allowed, most folders are not held open beside
  // their parent's listing but looked at by name and opened by path.
  for (const bool few_files : {false, true}) {
    std::optional<ordalis::testing::ScopedOpenFileLimit> limit;
    if (few_files) limit.emplace(520);
    for (unsigned threads : {0u, 1u, 3u, 16u}) {
      SCOPED_TRACE(std::to_string(threads) + (few_files ? " threads, few open files" : " threads"));
      EXPECT_EQ(read_ahead(t.str(), root, {.threads = threads}), expected);
      // Reading sizes as well changes nothing of the order.
      Trace sized = read_ahead(t.str(), root, {.sizes = true, .threads = threads});
      for (std::string& line : sized) {
        if (line.find(" other ") != std::string::npos) line.resize(line.rfind(' '));
      }
      EXPECT_EQ(sized, expected);
      // Nor a hook that writes every folder's name anew: the folders opened
      // beside the listing are found by their names.
      EXPECT_EQ(read_ahead(t.str(), root,
                           {.hook =
                                [](FolderListing& l, const ListedFolder&) {
                                  for (ListedEntry& e : l.entries) {
                                    if (e.kind != EntryKind::kDir) continue;
                                    const std::string name(l.name(e));
                                    e.name_at = static_cast<uint32_t>(l.names.size());
                                    l.names.append(name);
                                    l.names.push_back('\0');
                                  }
                                },
                            .threads = threads}),
                expected);
    }
  }
}

// More entries than the workers may hold ahead of a caller that falls
// behind: they stop at the bound, are woken as the caller draws it down,
// and the walk still comes out whole and in order.
TEST(ReadAheadWalk, ACallerFarBehindGetsTheWholeTreeInOrder) {
  TempDir t;
  for (int a = 0; a < 12; ++a) {
    for (int i = 0; i < 900; ++i) t.write("root/a" + std::to_string(a) + "/f" + std::to_string(i), "");
  }
  const std::string root = t.str() + "/root";
  const Trace expected = sequential(t.str(), root, {});
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(read_ahead(t.str(), root, {.threads = threads}, nullptr, std::chrono::milliseconds(100)), expected);
  }
}

// However far behind the caller falls, the workers hold only a bounded
// read-ahead: here a hook makes each folder's listing thousands of
// entries long, and while the caller waits after its first step only a
// few folders' worth are read; then the walk comes out whole.
TEST(ReadAheadWalk, TheReadAheadIsBoundedHoweverFarBehindTheCallerIs) {
  TempDir t;
  // More folders side by side than one byte of their places tells.
  constexpr size_t kFolders = 200, kAdded = 600;
  for (size_t i = 0; i < kFolders; ++i) t.mkdir("root/d" + std::to_string(i));
  std::atomic<size_t> listed{0};
  const auto lengthen = [&](FolderListing& l, const ListedFolder& at) {
    if (at.depth == 0) return;
    for (size_t k = 0; k < kAdded; ++k) {
      const std::string name = "added-" + std::to_string(k);
      ListedEntry e;
      e.name_at = static_cast<uint32_t>(l.names.size());
      e.name_len = static_cast<uint32_t>(name.size());
      l.names.append(name);
      l.names.push_back('\0');
      l.entries.push_back(e);
    }
    ++listed;
  };
  ReadAheadWalk walk(t.str() + "/root", {.hook = lengthen, .threads = 8});
  ASSERT_NE(walk.next(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(listed.load(), kFolders / 2);
  size_t steps = 1;
  while (walk.next() != nullptr) ++steps;
  EXPECT_EQ(listed.load(), kFolders);
  EXPECT_EQ(steps, 1 + kFolders * (2 + kAdded) + 1);
}

// A folder that cannot be opened is reported on its entry and not
// entered; one that opens but whose entries cannot be read, and one whose
// listing breaks off after its first read, on its leave step, with what
// was read of it. Every walker says the same (the parallel one on the
// folder's batch).
TEST(ReadAheadWalk, FoldersThatCannotBeListedOrBreakOffAreReportedByEveryWalker) {
  TempDir t;
  t.write("root/locked/inside", "x");
  t.write("root/open/f", "y");
  t.write("root/unread/f", "x");
  t.write("root/part/g", "y");
  const std::string root = t.str() + "/root";
  const ordalis::testing::ScopedFault locked(FaultOp::kListDir, root + "/locked", EACCES);
  const ordalis::testing::ScopedFault at_once(FaultOp::kReadDirNone, root + "/unread", EIO);
  const ordalis::testing::ScopedFault later(FaultOp::kReadDir, root + "/part", EIO);
  const auto by_name = [](FolderListing& l, const ListedFolder&) {
    std::sort(l.entries.begin(), l.entries.end(),
              [&](const ListedEntry& a, const ListedEntry& b) { return l.name(a) < l.name(b); });
  };
  const Trace by_names = {"root 0 dir",          "root/locked 1 dir error 13",
                          "root/open 1 dir",     "root/open/f 2 other",
                          "leave root/open",     "root/part 1 dir",
                          "root/part/g 2 other", "leave root/part error 5",
                          "root/unread 1 dir",   "leave root/unread error 5",
                          "leave root"};
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(read_ahead(t.str(), root, {.hook = by_name, .threads = threads}), by_names);
  }
  // The same steps, in the file system's order.
  Trace sequential_steps = sequential(t.str(), root, {});
  Trace sorted_steps = by_names;
  std::sort(sequential_steps.begin(), sequential_steps.end());
  std::sort(sorted_steps.begin(), sorted_steps.end());
  EXPECT_EQ(sequential_steps, sorted_steps);
  // Each entry, and each folder whose listing broke off.
  Trace parallel_steps;
  ParallelWalk walk(root, {.threads = 4});
  WalkBatch batch;
  while (walk.next_batch(batch)) {
    const std::string dir = batch.dir.empty() ? "" : batch.dir.substr(t.str().size() + 1);
    if (batch.error != 0) parallel_steps.push_back(dir + " broke off " + std::to_string(batch.error));
    for (const ParallelEntry& e : batch.entries) {
      std::string line = batch.dir.empty() ? "root" : join_path(dir, e.name);
      if (e.error != 0) line += " error " + std::to_string(e.error);
      parallel_steps.push_back(line);
    }
  }
  std::sort(parallel_steps.begin(), parallel_steps.end());
  EXPECT_EQ(parallel_steps,
            (Trace{"root", "root/locked", "root/locked error 13", "root/open", "root/open/f", "root/part",
                   "root/part broke off 5", "root/part/g", "root/unread", "root/unread broke off 5"}));
}

TEST(ReadAheadWalk, HookSetsTheOrderAndRemovedFoldersAreNotEntered) {
  TempDir t;
  for (const char* p : {"root/a/1", "root/b/2", "root/c/3", "root/d"}) t.write(p, "z");
  const std::string root = t.str() + "/root";
  const Trace got =
      read_ahead(t.str(), root, {.hook = [](FolderListing& l, const ListedFolder&) {
                   std::erase_if(l.entries, [&](const ListedEntry& e) { return l.name(e) == "b"; });
                   std::sort(l.entries.begin(), l.entries.end(),
                             [&](const ListedEntry& a, const ListedEntry& b) { return l.name(a) > l.name(b); });
                 }});
  EXPECT_EQ(got, (Trace{"root 0 dir", "root/d 1 other", "root/c 1 dir", "root/c/3 2 other", "leave root/c",
                        "root/a 1 dir", "root/a/1 2 other", "leave root/a", "leave root"}));
}

TEST(ReadAheadWalk, RootsOfEveryKind) {
  TempDir t;
  t.write("dir/f", "abc");
  const std::string file = t.write("file", "12345");
  std::filesystem::create_directory_symlink("dir", t.str() + "/to-dir");
  std::filesystem::create_symlink("missing", t.str() + "/dangling");
  const struct {
    std::string root;
    bool follow;
    Trace trace;
  } cases[] = {
      {t.str() + "/to-dir", true, {"to-dir 0 dir", "to-dir/f 1 other 3", "leave to-dir"}},
      {t.str() + "/to-dir", false, {"to-dir 0 link 3"}},
      {t.str() + "/dangling", true, {"dangling 0 link 7"}},
      {file, true, {"file 0 other 5"}},
      {t.str() + "/missing", true, {"missing 0 other 0 error " + std::to_string(ENOENT)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(read_ahead(t.str(), c.root, {.rules = {.follow_root_link = c.follow}, .sizes = true}), c.trace);
  }
}

TEST(ReadAheadWalk, OtherMountBelowTheRootIsALink) {
  TempDir t;
  t.write("root/mnt/.keep", "");
  t.write("elsewhere/big", std::string(100, 'b'));
  const std::string root = t.str() + "/root";
  if (mount((t.str() + "/elsewhere").c_str(), (root + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  const Trace got = read_ahead(t.str(), root, {.sizes = true});
  umount2((root + "/mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(got, (Trace{"root 0 dir", "root/mnt 1 link 0", "leave root"}));
}

// Deeper than one open folder per level allows under a low limit on open
// files: every walker reaches the bottom, and the sequential one keeps its
// order though it closes the folders above it and opens them again on its
// way back (each level's files beside its sub-folder come after it in
// some listings, held while their folder was closed).
TEST(ReadAheadWalk, AChainDeeperThanTheOpenFileLimitIsWalkedWholeEverywhere) {
  TempDir t;
  constexpr size_t kDepth = 1100;
  const std::string root = ordalis::testing::folder_chain(t, "root", kDepth, 3, "bottom.txt", "deep");
  std::string bottom = "root";
  for (size_t i = 0; i < kDepth; ++i) bottom += "/c";
  bottom += "/bottom.txt " + std::to_string(kDepth + 1) + " other";
  Trace walked, ahead;
  size_t in_parallel = 0;
  size_t parallel_errors = 0;
  {
    const ordalis::testing::ScopedOpenFileLimit limit(256);
    walked = sequential(t.str(), root, {});
    ahead = read_ahead(t.str(), root, {.threads = 4});
    ParallelWalk walk(root, {.threads = 4});
    while (auto item = walk.next()) {
      ++in_parallel;
      if (item->entry->error != 0) ++parallel_errors;
    }
    // At start-up the programs lift the limit to what the system allows.
    raise_open_file_limit();
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
  }
  // The root, four entries a level, the bottom file, and a leave step for
  // the root and every folder of the chain.
  EXPECT_EQ(walked.size(), 1 + 4 * kDepth + 1 + (kDepth + 1));
  EXPECT_EQ(std::count(walked.begin(), walked.end(), bottom), 1);
  EXPECT_EQ(std::count_if(walked.begin(), walked.end(),
                          [](const std::string& s) { return s.find(" error ") != std::string::npos; }),
            0);
  EXPECT_EQ(walked.back(), "leave root");
  EXPECT_EQ(ahead, walked);
  EXPECT_EQ(in_parallel, 1 + 4 * kDepth + 1);
  EXPECT_EQ(parallel_errors, 0u);
}

TEST(ReadAheadWalk, CancelEndsTheWalk) {
  TempDir t;
  for (int i = 0; i < 40; ++i) t.write("root/d" + std::to_string(i) + "/f", "x");
  CancelFlag cancel;
  ReadAheadWalk walk(t.str() + "/root", {.rules = {.cancel = &cancel}, .threads = 4});
  size_t seen = 0;
  while (walk.next() != nullptr) {
    if (++seen == 5) cancel.set();
  }
  EXPECT_EQ(seen, 5u);
  EXPECT_EQ(walk.outcome(), WalkOutcome::kCancelled);

  CancelFlag before;
  before.set();
  ReadAheadWalk never(t.str() + "/root", {.rules = {.cancel = &before}});
  EXPECT_EQ(never.next(), nullptr);
  EXPECT_EQ(never.outcome(), WalkOutcome::kCancelled);
}

}  // namespace
}  // namespace ordalis::platform
