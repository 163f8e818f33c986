// ctest-labels: tsan
#include "platform/walk/walk.h"

#include "platform/walk/parallel_walk.h"
#include "platform/walk/read_ahead_walk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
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

enum class Walker { kSequential, kParallel };

std::string walker_name(Walker w) { return w == Walker::kSequential ? "sequential" : "parallel"; }

// The sample tree, walked by either walker with the same options.
struct TreeFixture : ordalis::testing::SampleTree {
  // Leave steps are checked against the depths: each comes right after
  // the last entry below its folder.
  Walked walk(const std::string& rel, WalkRules rules = {},
              std::function<WalkControl(const WalkEntry&)> control = {}) const {
    Walked w;
    const std::string start = top + "/" + rel;
    std::vector<std::string> open;
    w.finished = WalkOutcome::kDone == walk_tree(start, rules, [&](const WalkEntry& e) {
                   std::string p(e.path);
                   EXPECT_TRUE(p.starts_with(start)) << p;
                   p = p.substr(top.size() + 1);
                   if (e.leave) {
                     EXPECT_EQ(e.error, 0) << p;
                     EXPECT_EQ(e.kind, EntryKind::kDir) << p;
                     EXPECT_TRUE(!open.empty() && open.back() == p && open.size() == e.depth + 1) << p;
                     if (!open.empty()) open.pop_back();
                     return WalkControl::kContinue;
                   }
                   EXPECT_EQ(open.size(), e.depth) << p;
                   if (e.error != 0) w.errors.emplace_back(p, e.error);
                   // A folder that cannot be listed is still an entry; a root that
                   // cannot be examined is not.
                   if (e.error == 0 || e.kind == EntryKind::kDir)
                     w.entries.push_back({p, e.depth, e.kind, e.is_regular});
                   const WalkControl c = control ? control(e) : WalkControl::kContinue;
                   if (c == WalkControl::kContinue && e.kind == EntryKind::kDir && e.error == 0) open.push_back(p);
                   return c;
                 });
    if (w.finished) {
      EXPECT_TRUE(open.empty());
    }
    return w;
  }

  Walked walk_in_parallel(const std::string& rel, WalkRules rules = {}, FolderHook hook = {}) const {
    Walked w;
    const std::string start = top + "/" + rel;
    ParallelWalk walk(start, {.rules = rules, .hook = std::move(hook)});
    while (auto item = walk.next()) {
      const std::string p = item->batch->path_of(*item->entry);
      EXPECT_TRUE(p.starts_with(start)) << p;
      if (item->entry->error != 0) {
        w.errors.emplace_back(p.substr(top.size() + 1), item->entry->error);
      } else {
        w.entries.push_back({p.substr(top.size() + 1), item->entry->depth, item->entry->kind, item->entry->is_regular});
      }
    }
    w.finished = walk.outcome() == WalkOutcome::kDone;
    return w;
  }

  Walked walk_with(Walker walker, const std::string& rel, WalkRules rules = {}) const {
    return walker == Walker::kSequential ? walk(rel, rules) : walk_in_parallel(rel, rules);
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
    {"root/sub-x.txt", 1, O, true},
    {"root/sub/.cache", 2, D, false},
    {"root/sub/.cache/d.txt", 3, O, true},
    {"root/sub/.env", 2, O, true},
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

constexpr Walker kWalkers[] = {Walker::kSequential, Walker::kParallel};

TEST(WalkTree, RootFirstLinksNeverFollowedBelowTheRoot) {
  TreeFixture f;
  for (Walker walker : kWalkers) {
    SCOPED_TRACE(walker_name(walker));
    Walked w = f.walk_with(walker, "root");
    EXPECT_TRUE(w.finished);
    EXPECT_TRUE(w.errors.empty());
    ASSERT_FALSE(w.entries.empty());
    EXPECT_EQ(w.entries.front(), (Seen{"root", 0, D, false}));
    EXPECT_EQ(sorted(w.entries), kWholeTree);
    expect_parents_first(w.entries);
  }
}

TEST(WalkTree, HiddenEntriesBelowTheRootAreLeftOutWithWhatTheyHold) {
  TreeFixture f;
  std::vector<Seen> want;
  for (const Seen& s : kWholeTree) {
    if (s.path.find("/.") == std::string::npos) want.push_back(s);
  }
  for (Walker walker : kWalkers) {
    SCOPED_TRACE(walker_name(walker));
    EXPECT_EQ(sorted(f.walk_with(walker, "root", {.skip_hidden = true}).entries), want);
    // A hidden root is still walked.
    EXPECT_EQ(sorted(f.walk_with(walker, "root/.hidden", {.skip_hidden = true}).entries),
              (std::vector<Seen>{{"root/.hidden", 0, D, false}, {"root/.hidden/h.txt", 1, O, true}}));
  }
}

TEST(WalkTree, ASetCancelFlagEndsTheWalk) {
  TreeFixture f;
  CancelFlag cancel;
  cancel.set();
  for (Walker walker : kWalkers) {
    SCOPED_TRACE(walker_name(walker));
    Walked w = f.walk_with(walker, "root", {.cancel = &cancel});
    EXPECT_FALSE(w.finished);
    EXPECT_TRUE(w.entries.empty());
  }
  // Set part-way: the sequential walk ends at the next entry.
  CancelFlag later;
  size_t seen = 0;
  const WalkOutcome outcome = walk_tree(f.root, {.cancel = &later}, [&](const WalkEntry&) {
    if (++seen == 3) later.set();
    return WalkControl::kContinue;
  });
  EXPECT_EQ(outcome, WalkOutcome::kCancelled);
  EXPECT_EQ(seen, 3u);
}

TEST(ParallelWalk, TheHookSeesEveryListFirstAndWhatItRemovesIsNotEntered) {
  TreeFixture f;
  std::mutex mutex;
  std::vector<std::string> lists;
  Walked w = f.walk_in_parallel("root", {}, [&](WalkBatch& batch, FolderHandle folder) {
    {
      std::lock_guard lock(mutex);
      lists.push_back(batch.dir.empty() ? "(root)" : batch.dir.substr(f.top.size() + 1));
    }
    EXPECT_EQ(!folder, batch.dir.empty());
    std::erase_if(batch.entries, [](const ParallelEntry& e) { return e.name == "sub"; });
  });
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, (std::vector<std::string>{"(root)", "root", "root/.hidden"}));
  std::vector<Seen> want;
  for (const Seen& s : kWholeTree) {
    if (s.path != "root/sub" && !s.path.starts_with("root/sub/")) want.push_back(s);
  }
  EXPECT_EQ(sorted(w.entries), want);
  // The root's own list: removed there, nothing is walked at all.
  Walked none = f.walk_in_parallel("root", {}, [](WalkBatch& batch, FolderHandle) { batch.entries.clear(); });
  EXPECT_TRUE(none.entries.empty());
  // Reordered, each folder kept is still the one of its name: the folders
  // held open beside the listing are matched to entries by name.
  const FolderHook reorders[] = {
      [](WalkBatch& batch, FolderHandle) { std::reverse(batch.entries.begin(), batch.entries.end()); },
      [](WalkBatch& batch, FolderHandle) {
        std::sort(batch.entries.begin(), batch.entries.end(),
                  [](const ParallelEntry& a, const ParallelEntry& b) { return a.name > b.name; });
      },
  };
  for (const FolderHook& hook : reorders) EXPECT_EQ(sorted(f.walk_in_parallel("root", {}, hook).entries), kWholeTree);
}

size_t entries_in(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

size_t thread_count() { return entries_in("/proc/self/task"); }

// More folders than may wait for the caller: with a caller that is slow at
// first, workers are held back at a full queue, and once it drains the walk
// still yields every entry once.
TEST(ParallelWalk, AFullQueueHoldsWorkersBackAndLosesNothing) {
  TempDir t;
  constexpr int kFolders = 700;
  for (int i = 0; i < kFolders; ++i) t.write(fmt::format("d{}/f", i), "");
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    ParallelWalk walk(t.str(), {.threads = threads});
    std::set<std::string> seen;
    size_t items = 0;
    while (auto item = walk.next()) {
      if (items++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      seen.insert(item->batch->path_of(*item->entry));
    }
    EXPECT_EQ(walk.outcome(), WalkOutcome::kDone);
    EXPECT_EQ(items, 1u + 2 * kFolders);
    EXPECT_EQ(seen.size(), items);
  }
}

size_t open_files() { return entries_in("/proc/self/fd"); }

// Sub-folders opened ahead while their parent is listed are closed however
// a pool walk ends: read, removed by the hook, or left when the walk is
// dropped part-way.
TEST(ParallelWalk, FoldersOpenedAheadAreAllClosed) {
  TempDir t;
  for (int i = 0; i < 300; ++i) t.write(fmt::format("d{}/e/f", i), "");
  const size_t before = open_files();
  // With few open files allowed, most folders are looked at by name and
  // opened by path instead.
  for (const unsigned limit : {0u, 520u}) {
    std::optional<ordalis::testing::ScopedOpenFileLimit> lowered;
    if (limit != 0) lowered.emplace(limit);
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, open file limit " + std::to_string(limit));
      {
        ParallelWalk walk(t.str(), {.hook =
                                        [](WalkBatch& batch, FolderHandle) {
                                          std::erase_if(batch.entries,
                                                        [](const ParallelEntry& e) { return e.name == "e"; });
                                        },
                                    .threads = threads});
        size_t items = 0;
        while (walk.next()) ++items;
        EXPECT_EQ(items, 301u);
      }
      EXPECT_EQ(open_files(), before);
      {
        ParallelWalk walk(t.str(), {.threads = threads});
        for (int i = 0; i < 5; ++i) walk.next();
      }
      EXPECT_EQ(open_files(), before);
      {
        ReadAheadWalk walk(t.str(), {.hook =
                                         [](FolderListing& l, const ListedFolder&) {
                                           std::erase_if(l.entries,
                                                         [&](const ListedEntry& e) { return l.name(e) == "e"; });
                                         },
                                     .threads = threads});
        size_t steps = 0;
        while (walk.next()) ++steps;
        EXPECT_EQ(steps, 1u + 2 * 300 + 1);  // the root, each folder and its leave step, the root's leave step
      }
      EXPECT_EQ(open_files(), before);
      {
        ReadAheadWalk walk(t.str(), {.threads = threads});
        for (int i = 0; i < 5; ++i) walk.next();
      }
      EXPECT_EQ(open_files(), before);
      // Every folder entered when a hook turns the listing round: the folders
      // opened beside it are found by their names.
      {
        ParallelWalk walk(
            t.str(),
            {.hook = [](WalkBatch& batch, FolderHandle) { std::reverse(batch.entries.begin(), batch.entries.end()); },
             .threads = threads});
        size_t files = 0;
        while (auto item = walk.next()) files += item->entry->is_regular;
        EXPECT_EQ(files, 300u);
      }
      EXPECT_EQ(open_files(), before);
    }
  }
}

// Left to choose, a pool walk makes one worker per core the process may
// use: a walk confined to one core makes none and reads on the caller's
// thread, the parallel and the read-ahead walk alike.
TEST(ParallelWalk, WorkersFollowTheCoresThisProcessMayUse) {
  TempDir t;
  for (int i = 0; i < 700; ++i) t.write(fmt::format("d{}/f", i), "");
  {
    ParallelWalk warm(t.str(), {});
    while (warm.next()) {
    }
  }  // a sanitizer's own thread starts with the first
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t before = thread_count();
  size_t during = 0, during_read_ahead = 0;
  {
    ParallelWalk walk(t.str(), {});
    // Half-way through, when a worker would be busy.
    for (int i = 0; i < 700; ++i) walk.next();
    during = thread_count();
    while (walk.next()) {
    }
  }
  {
    ReadAheadWalk walk(t.str(), {});
    for (int i = 0; i < 700; ++i) walk.next();
    during_read_ahead = thread_count();
    while (walk.next()) {
    }
  }
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(during, before);
  EXPECT_EQ(during_read_ahead, before);
  EXPECT_EQ(thread_count(), before);
}

// A fault on any thread of a walk, its own workers' included, ends the walk
// on the caller's thread with that fault, as if the caller had met it; the
// workers are joined and the next walk runs as usual. Many folders fail,
// so that workers, not only the caller, meet the fault.
TEST(WalkTree, AWorkersFaultReachesTheCallerAndTheNextWalkRuns) {
  TempDir t;
  for (int i = 0; i < 64; ++i) t.write(fmt::format("d{:02}/e/f", i), "x");
  // Or the hooks throw, which run the tools' own code on the workers.
  static std::atomic<bool> hooks_throw{false};
  struct Case {
    const char* name;
    bool by_hook;
    std::function<void(const std::string&)> walk;
  };
  const Case cases[] = {
      {"sequential", false,
       [](const std::string& root) { walk_tree(root, {}, [](const WalkEntry&) { return WalkControl::kContinue; }); }},
      {"parallel", false,
       [](const std::string& root) {
         ParallelWalk walk(root, {.threads = 4});
         while (walk.next()) {
         }
       }},
      {"parallel, its hook", true,
       [](const std::string& root) {
         ParallelWalk walk(root, {.hook =
                                      [](WalkBatch& b, FolderHandle) {
                                        if (hooks_throw && b.dir.ends_with("/e")) throw std::bad_alloc();
                                      },
                                  .threads = 4});
         while (walk.next()) {
         }
       }},
      {"read-ahead", false,
       [](const std::string& root) {
         ReadAheadWalk walk(root, {.threads = 4});
         while (walk.next()) {
         }
       }},
      {"read-ahead, its hook", true,
       [](const std::string& root) {
         ReadAheadWalk walk(root, {.hook =
                                       [](FolderListing& l, const ListedFolder&) {
                                         if (hooks_throw && l.entries.size() == 1 && l.name(l.entries[0]) == "f") {
                                           throw std::bad_alloc();
                                         }
                                       },
                                   .threads = 4});
         while (walk.next()) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_hook) {
      hooks_throw = true;
    } else {
      for (int i = 0; i < 64; ++i) inject_out_of_memory(fmt::format("{}/d{:02}/e", t.str(), i));
    }
    EXPECT_THROW(c.walk(t.str()), std::bad_alloc);
    clear_faults();
    hooks_throw = false;
    EXPECT_NO_THROW(c.walk(t.str()));
  }
}

// A folder whose entries take many reads of the system is listed whole,
// each entry once, by every walker, and so are its sub-folders.
TEST(WalkTree, FoldersBiggerThanOneReadAreListedWhole) {
  TempDir t;
  std::set<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = fmt::format("{:04}-a-name-long-enough-that-few-fit-in-one-read.txt", i);
    want.insert(t.write("big/" + name, ""));
    if (i % 1000 == 0) want.insert(t.write(fmt::format("big/sub{}/{}", i, name), ""));
  }
  const std::string root = t.str() + "/big";
  const auto files_of = [](auto&& each) {
    std::set<std::string> got;
    size_t count = 0;
    each([&](std::string path) {
      ++count;
      got.insert(std::move(path));
    });
    EXPECT_EQ(count, got.size());
    return got;
  };
  EXPECT_EQ(files_of([&](auto add) {
              walk_tree(root, {}, [&](const WalkEntry& e) {
                if (e.is_regular) add(std::string(e.path));
                return WalkControl::kContinue;
              });
            }),
            want);
  for (unsigned threads : {1u, 4u}) {
    EXPECT_EQ(files_of([&](auto add) {
                ParallelWalk walk(root, {.threads = threads});
                while (auto item = walk.next()) {
                  if (item->entry->is_regular) add(item->batch->path_of(*item->entry));
                }
              }),
              want)
        << threads;
    EXPECT_EQ(files_of([&](auto add) {
                ReadAheadWalk walk(root, {.threads = threads});
                while (const WalkStep* s = walk.next()) {
                  if (s->is_regular) add(join_path(walk.folder(), s->name));
                }
              }),
              want)
        << threads;
  }
}

TEST(WalkTree, RootForms) {
  TreeFixture f;
  for (Walker walker : kWalkers) {
    SCOPED_TRACE(walker_name(walker));
    struct Case {
      std::string name;
      std::string root;
      bool follow;
      std::vector<Seen> want;  // sorted
    };
    std::vector<Seen> via_link;
    for (const Seen& s : kWholeTree)
      via_link.push_back({"root-link" + s.path.substr(4), s.depth, s.kind, s.is_regular});
    std::vector<Seen> with_slash;
    for (const Seen& s : kWholeTree)
      with_slash.push_back({s.path == "root" ? "root/" : s.path, s.depth, s.kind, s.is_regular});
    const Case cases[] = {
        {"a link to a folder, followed", "root-link", true, sorted(via_link)},
        {"a link to a folder, not followed", "root-link", false, {{"root-link", 0, L, false}}},
        // The kernel resolves "link/" as the folder: the walk must not.
        {"a link to a folder with a trailing separator, not followed",
         "root-link//",
         false,
         {{"root-link//", 0, L, false}}},
        {"a folder with a trailing separator, not followed", "root/", false, sorted(with_slash)},
        {"a trailing separator joins without doubling it", "root/", true, sorted(with_slash)},
        {"a file", "root/a.txt", true, {{"root/a.txt", 0, O, true}}},
        {"a link to a file, followed", "root/to-a", true, {{"root/to-a", 0, O, true}}},
        {"a FIFO", "root/fifo", true, {{"root/fifo", 0, O, false}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Walked w = f.walk_with(walker, c.root, WalkRules{.follow_root_link = c.follow});
      EXPECT_EQ(sorted(w.entries), c.want);
      EXPECT_TRUE(w.errors.empty());
    }
  }
}

TEST(WalkTree, MissingAndNulRootsAreReportedOnTheRootsEntry) {
  TreeFixture f;
  Walked missing = f.walk("root/none");
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.errors, (std::vector<std::pair<std::string, int>>{{"root/none", ENOENT}}));

  bool visited = false;
  int got = 0;
  walk_tree(f.root + std::string("\0", 1), {}, [&](const WalkEntry& e) {
    visited = e.error == 0;
    got = e.error;
    return WalkControl::kContinue;
  });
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
  EXPECT_EQ(pruned.entries.size(), kWholeTree.size() - 7);

  Walked stopped =
      f.walk("root", {}, [](const WalkEntry& e) { return e.depth == 2 ? WalkControl::kStop : WalkControl::kContinue; });
  EXPECT_FALSE(stopped.finished);
  EXPECT_EQ(stopped.entries.back().depth, 2u);
}

TEST(WalkTree, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
  TreeFixture f;
  for (Walker walker : kWalkers) {
    SCOPED_TRACE(walker_name(walker));
    inject_fault(FaultOp::kListDir, f.root + "/sub", EACCES);
    Walked w = f.walk_with(walker, "root");
    clear_faults();
    EXPECT_TRUE(w.finished);
    EXPECT_EQ(w.errors, (std::vector<std::pair<std::string, int>>{{"root/sub", EACCES}}));
    std::vector<Seen> want;
    for (const Seen& s : kWholeTree) {
      if (!s.path.starts_with("root/sub/")) want.push_back(s);
    }
    EXPECT_EQ(sorted(w.entries), want);

    inject_fault(FaultOp::kListDir, f.root, EACCES);
    Walked root_fails = f.walk_with(walker, "root");
    clear_faults();
    EXPECT_EQ(root_fails.entries, (std::vector<Seen>{{"root", 0, D, false}}));
    EXPECT_EQ(root_fails.errors.size(), 1u);
  }
}

TEST(WalkTree, TheHoldingFolderAnswersForItsEntries) {
  TreeFixture f;
  uint64_t total = 0;
  walk_tree(f.root, {}, [&](const WalkEntry& e) {
    if (e.depth > 0 && !e.leave) {
      EXPECT_TRUE(e.folder);
    }
    if (e.is_regular) {
      // The name ends the path buffer, so its bytes are NUL-terminated.
      auto m = lstat_at(e.folder, e.name.data());
      EXPECT_TRUE(m.has_value()) << e.path;
      if (m) total += m->size;
    }
    return WalkControl::kContinue;
  });
  EXPECT_EQ(total, 3u + 2 + 2 + 1 + 1 + 1 + 1 + 2);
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
  Walked parallel = f.walk_in_parallel("root");
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(sorted(parallel.entries), sorted(w.entries));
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
  Walked parallel = f.walk_in_parallel("root");
  umount2(mnt.c_str(), MNT_DETACH);
  std::vector<Seen> want = kWholeTree;
  want.push_back({"root/again", 1, L, false});
  EXPECT_EQ(sorted(parallel.entries), sorted(want));
  EXPECT_EQ(sorted(w.entries), sorted(want));
}

}  // namespace
}  // namespace ordalis::platform
