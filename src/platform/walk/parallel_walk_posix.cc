#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/worker_fault.h"
#include "platform/fault.h"
#include "platform/fs_internal.h"
#include "platform/names.h"
#include "platform/walk/parallel_walk.h"
#include "platform/walk/walk_internal.h"

namespace ordalis::platform {

namespace {

// A folder waiting to be read, with the identity its parent's listing saw:
// a folder swapped for another (or for a link in a leading folder) between
// the listing and the read is not entered. A folder opened beside the
// listing needs no such check: it is the very folder listed.
struct Task {
  std::string path;
  std::string parent;  // for the error entry when it cannot be read
  std::string name;
  uint32_t depth;  // the depth of its entries
  uint64_t device;
  uint64_t inode;
  bool follow = false;  // the root, given as a link to a folder
  HeldFolder folder;    // when opened beside the listing
};

// How many finished batches may wait for the caller: workers that run
// ahead of a slow caller wait instead of filling the memory.
constexpr size_t kMaxQueued = 512;
// A worker hands its finished folders over in groups, not one by one (a
// lock and maybe a wake-up each): when it has this many entries, or when
// it has no folder of its own left. Where folders hold a handful of files,
// handing each over as the caller asked for more cost more than reading it.
constexpr size_t kHandOverEntries = 2048;

}  // namespace

struct ParallelWalk::Shared {
  ParallelWalkOptions options;
  MountRule rule;

  // Sub-folders held open in tasks; declared before the tasks, which give
  // theirs back as they go.
  std::atomic<size_t> held{0};
  const size_t most_held = max_held_folders();

  std::mutex mutex;
  std::condition_variable work_ready;   // tasks, or the end
  std::condition_variable batch_ready;  // batches, or the end
  std::condition_variable room;         // space in `out`
  // Folders no worker has taken: each worker reads the folders it finds
  // itself, depth first, and puts some here only while another worker is
  // idle, half of what it holds at once.
  std::vector<Task> tasks;
  std::deque<WalkBatch> out;
  unsigned busy = 0;                 // workers holding folders of their own
  std::atomic<unsigned> idle{0};     // workers waiting for tasks
  std::atomic<size_t> unclaimed{0};  // tasks.size(), readable without the lock
  unsigned waiting_for_room = 0;     // workers held back by a full queue
  // Also read by the workers between entries, outside the lock.
  std::atomic<bool> stop{false};
  bool done = false;

  std::vector<std::thread> workers;
  // What a worker threw: the walk stops, and next_batch() throws it on
  // the caller's thread.
  WorkerFault fault;
  bool read_inline = false;  // no workers: the caller reads each folder

  bool cancelled() const { return options.rules.cancel != nullptr && options.rules.cancel->is_set(); }

  void run_hook(WalkBatch& batch, int fd) const {
    if (options.hook) options.hook(batch, handle_of(fd));
  }

  // Reads one folder into its batch and the tasks of its sub-folders.
  void read_folder(Task& task, WalkBatch& batch, std::vector<Task>& children) {
    batch.dir = task.path;
    const auto error_batch = [&](int errnum) {
      batch.dir = task.parent;
      ParallelEntry e;
      e.name = task.name;
      e.depth = task.depth - 1;
      e.kind = EntryKind::kDir;
      e.error = errnum;
      batch.entries.push_back(std::move(e));
    };
    int fd;
    raise_injected_out_of_memory(task.path);
    if (int e = injected_fault(FaultOp::kListDir, task.path)) {
      error_batch(e);
      return;
    }
    if (!task.folder.empty()) {
      fd = task.folder.release();
    } else {
      fd = open_path_at(task.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (task.follow ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        error_batch(errno);
        return;
      }
      struct stat st;
      if (fstat(fd, &st) != 0 || st.st_dev != task.device || st.st_ino != task.inode) {
        close(fd);
        error_batch(ENOENT);
        return;
      }
    }
    const FdCloser closer{fd};
    HeldChildren opened;
    read_entries(fd, task, batch, opened);
    // Folders the hook removes are not entered; those it kept are the
    // folders held beside the listing, or looked at by name now when the
    // hook renamed them.
    run_hook(batch, fd);
    for (ParallelEntry& e : batch.entries) {
      if (e.kind != EntryKind::kDir || e.error != 0 || e.depth != task.depth) continue;
      HeldFolder held_folder = take_held(opened, e.name);
      if (held_folder.empty() && e.inode == 0) {
        LookedAt seen;
        if (!look_at_listed(fd, e.name.c_str(), rule.root(), seen) || seen.kind != EntryKind::kDir) continue;
        e.device = seen.device;
        e.inode = seen.inode;
      }
      children.push_back({join_path(task.path, e.name), task.path, e.name, task.depth + 1, e.device, e.inode, false,
                          std::move(held_folder)});
    }
    // Those the hook removed are closed with `opened`.
  }

  bool look_at_folder(int fd, const char* name, ParallelEntry& e, HeldChildren& opened) {
    LookedAt seen;
    if (!look_at_listed_folder(fd, name, rule, held, most_held, opened, seen)) return false;
    e.kind = seen.kind;
    e.is_regular = seen.is_regular;
    if (seen.kind == EntryKind::kDir) {
      e.device = seen.device;
      e.inode = seen.inode;  // 0 for a folder held open: its identity is the open folder
    }
    return true;
  }

  // The folder's entries, before the hook.
  void read_entries(int fd, const Task& task, WalkBatch& batch, HeldChildren& opened) {
    FolderReader reader(fd, task.path);
    for (;;) {
      if (cancelled() || stop.load(std::memory_order_relaxed)) break;
      unsigned char type;
      const char* name = reader.next(&type);
      if (name == nullptr) {
        batch.error = reader.error();  // a read that broke off: what was read stands
        break;
      }
      if (options.rules.skip_hidden && is_hidden_name(name)) continue;
      ParallelEntry e;
      e.name = name;
      e.depth = task.depth;
      struct stat est;
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (fstatat(fd, name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        type = IFTODT(est.st_mode);
        have_stat = true;
      }
      if (type == DT_DIR) {
        if (!look_at_folder(fd, name, e, opened)) continue;  // gone meanwhile
      } else {
        e.kind = type == DT_LNK ? EntryKind::kLink : EntryKind::kOther;
        e.is_regular = type == DT_REG;
      }
      if (options.stat_entries && e.kind != EntryKind::kDir) {
        if (have_stat || fstatat(fd, name, &est, AT_SYMLINK_NOFOLLOW) == 0) e.meta = metadata_of(est);
      }
      batch.entries.push_back(std::move(e));
    }
  }

  // Without workers: reads folders on the caller's thread until one yields
  // a batch, or none is left.
  void read_next_inline() {
    std::lock_guard lock(mutex);
    while (out.empty() && !tasks.empty() && !cancelled()) {
      Task task = std::move(tasks.back());
      tasks.pop_back();
      WalkBatch batch;
      std::vector<Task> children;
      read_folder(task, batch, children);
      if (cancelled()) break;
      if (!batch.entries.empty() || batch.error != 0) out.push_back(std::move(batch));
      for (auto it = children.rbegin(); it != children.rend(); ++it) tasks.push_back(std::move(*it));
    }
    if (tasks.empty() || cancelled()) done = true;
  }

  void work() {
    run_guarded(
        fault, [&] { work_on(); },
        [&] {
          std::lock_guard lock(mutex);
          stop = true;
          done = true;
          work_ready.notify_all();
          batch_ready.notify_all();
          room.notify_all();
        });
  }

  // With the lock held: the finished batches go to the caller.
  void hand_over(std::vector<WalkBatch>& finished, std::unique_lock<std::mutex>& lock) {
    if (finished.empty()) return;
    if (out.size() >= kMaxQueued) {
      ++waiting_for_room;
      room.wait(lock, [&] { return stop || out.size() < kMaxQueued; });
      --waiting_for_room;
    }
    if (!stop && !cancelled()) {
      for (WalkBatch& b : finished) out.push_back(std::move(b));
      batch_ready.notify_one();
    }
    finished.clear();
  }

  // Half of a worker's own folders (those it would come to last: the
  // shallowest, which hold the most below them) for the idle workers.
  // What the worker has finished goes to the caller first: another worker
  // may read a folder given away and hand it over at once, and a folder's
  // entries must not reach the caller before the folder's own entry.
  void share(std::vector<Task>& mine, std::vector<WalkBatch>& finished) {
    const size_t give = mine.size() / 2;
    unsigned wake;
    {
      std::unique_lock lock(mutex);
      hand_over(finished, lock);
      for (size_t i = 0; i < give; ++i) tasks.push_back(std::move(mine[i]));
      unclaimed.store(tasks.size(), std::memory_order_relaxed);
      wake = static_cast<unsigned>(std::min<size_t>(idle.load(std::memory_order_relaxed), give));
    }
    mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(give));
    for (unsigned i = 0; i < wake; ++i) work_ready.notify_one();
  }

  // With the lock held: a share of the unclaimed tasks for a worker that
  // has none, so that the next idle one still finds some.
  void claim(std::vector<Task>& mine) {
    const size_t waiting = idle.load(std::memory_order_relaxed);
    const size_t take = std::max<size_t>(1, tasks.size() / (waiting + 1));
    const auto from = tasks.end() - static_cast<std::ptrdiff_t>(take);
    // In their order on the shared stack, the next one last.
    for (auto it = from; it != tasks.end(); ++it) mine.push_back(std::move(*it));
    tasks.erase(from, tasks.end());
    unclaimed.store(tasks.size(), std::memory_order_relaxed);
  }

  void work_on() {
    std::vector<Task> mine;  // a stack: depth first keeps folders close
    std::vector<WalkBatch> finished;
    size_t finished_entries = 0;
    std::unique_lock lock(mutex);
    bool counted = false;  // in `busy`
    for (;;) {
      hand_over(finished, lock);
      finished_entries = 0;
      if (mine.empty()) {
        if (counted) {
          --busy;
          counted = false;
        }
        if (tasks.empty() && busy == 0) {
          // No task left and nobody who could make one: the walk is over.
          done = true;
          work_ready.notify_all();
          batch_ready.notify_all();
          return;
        }
        idle.fetch_add(1, std::memory_order_relaxed);
        work_ready.wait(lock, [&] { return stop || !tasks.empty() || busy == 0; });
        idle.fetch_sub(1, std::memory_order_relaxed);
        if (stop || tasks.empty()) {
          done = true;
          work_ready.notify_all();
          batch_ready.notify_all();
          return;
        }
        claim(mine);
        ++busy;
        counted = true;
      }
      lock.unlock();
      while (!mine.empty()) {
        if (stop.load(std::memory_order_relaxed) || cancelled()) {
          mine.clear();
          break;
        }
        Task task = std::move(mine.back());
        mine.pop_back();
        WalkBatch batch;
        std::vector<Task> children;
        read_folder(task, batch, children);
        // Pushed in reverse so the stack hands them out in listing order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) mine.push_back(std::move(*it));
        if (!batch.entries.empty() || batch.error != 0) {
          finished_entries += batch.entries.size();
          finished.push_back(std::move(batch));
        }
        if (mine.size() > 1 && idle.load(std::memory_order_relaxed) > 0 &&
            unclaimed.load(std::memory_order_relaxed) == 0) {
          share(mine, finished);
          finished_entries = 0;
        }
        if (finished_entries >= kHandOverEntries) break;
      }
      lock.lock();
      if (stop || cancelled()) {
        finished.clear();
        // The caller hears of the end from the worker that finds no work.
        batch_ready.notify_all();
      }
    }
  }
};

ParallelWalk::ParallelWalk(std::string root, ParallelWalkOptions options) : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.options = std::move(options);

  // The root's own one-entry list, on the caller's thread.
  WalkBatch first;
  ParallelEntry e;
  e.name = root;
  e.depth = 0;
  std::optional<Task> root_task;
  const std::string probe = root_probe_path(root, s.options.rules.follow_root_link);
  const PathAt at(probe);
  struct stat st;
  const int flags = s.options.rules.follow_root_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (names_no_file(root)) {
    e.error = ENOENT;
  } else if (at.error() != 0) {
    e.error = at.error();
  } else if (fstatat(at.dir(), at.name(), &st, flags) != 0) {
    const int err = errno;
    struct stat lst;
    // A dangling link as the root is still an entry: a link.
    if (fstatat(at.dir(), at.name(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)) {
      e.kind = EntryKind::kLink;
      if (s.options.stat_entries) e.meta = metadata_of(lst);
    } else {
      e.error = err;
    }
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = EntryKind::kDir;
    const Place place = place_at(at.dir(), at.name(), flags).value_or(Place{st.st_dev, std::nullopt});
    root_task = Task{root, "", root, 1, st.st_dev, st.st_ino, s.options.rules.follow_root_link};
    const int probe_fd = openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC | (flags != 0 ? O_NOFOLLOW : 0));
    if (probe_fd >= 0) {
      s.rule = MountRule(probe_fd, place);
      close(probe_fd);
    } else {
      s.rule = MountRule(-1, place);
    }
  } else {
    e.kind = S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
    e.is_regular = S_ISREG(st.st_mode);
    if (s.options.stat_entries) e.meta = metadata_of(st);
  }
  first.entries.push_back(std::move(e));
  s.run_hook(first, -1);
  const bool enter = root_task && !first.entries.empty() && first.entries.front().kind == EntryKind::kDir &&
                     first.entries.front().error == 0;
  if (!first.entries.empty()) s.out.push_back(std::move(first));
  if (!enter) {
    s.done = true;
    return;
  }
  s.tasks.push_back(std::move(*root_task));
  unsigned n = s.options.threads;
  if (n == 0) n = std::clamp(usable_cores(), 1u, 16u);
  // One worker would only hand each folder over to the caller and back:
  // the caller reads them itself.
  if (n == 1) {
    s.read_inline = true;
    return;
  }
  // None started: the caller reads on alone.
  if (start_threads(s.workers, n, [shared = shared_] { shared->work(); }) == 0) s.read_inline = true;
}

ParallelWalk::~ParallelWalk() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.work_ready.notify_all();
  s.room.notify_all();
  for (std::thread& t : s.workers) t.join();
}

bool ParallelWalk::next_batch(WalkBatch& out) {
  Shared& s = *shared_;
  if (taken_.empty() && s.read_inline) s.read_next_inline();
  if (taken_.empty()) {
    // Everything finished so far at once: one lock and at most one wait
    // for many folders.
    std::unique_lock lock(s.mutex);
    s.batch_ready.wait(lock, [&] { return !s.out.empty() || s.done || s.cancelled(); });
    s.fault.rethrow_if_set();
    if (!s.cancelled()) {
      taken_.swap(s.out);
      if (s.waiting_for_room > 0) s.room.notify_all();
    }
  }
  if (s.cancelled()) {
    cancelled_ = true;
    return false;
  }
  if (taken_.empty()) return false;
  out = std::move(taken_.front());
  taken_.pop_front();
  return true;
}

std::optional<ParallelWalk::Item> ParallelWalk::next() {
  for (;;) {
    if (shared_->cancelled()) {
      cancelled_ = true;
      return std::nullopt;
    }
    if (at_ < current_.entries.size()) return Item{&current_, &current_.entries[at_++]};
    at_ = 0;
    current_.entries.clear();
    if (!next_batch(current_)) return std::nullopt;
  }
}

WalkOutcome ParallelWalk::outcome() const {
  return cancelled_ || shared_->cancelled() ? WalkOutcome::kCancelled : WalkOutcome::kDone;
}

}  // namespace ordalis::platform
