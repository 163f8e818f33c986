#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/worker_fault.h"
#include "platform/fault.h"
#include "platform/fs_internal.h"
#include "platform/names.h"
#include "platform/thread_cache.h"
#include "platform/walk/read_ahead_walk.h"
#include "platform/walk/walk_internal.h"

namespace ordalis::platform {

namespace {

// How many entries of folders read but not yet reached by the caller the
// workers may hold (each folder counts one more, so that a run of empty
// folders is bounded too): past it they read only what the caller will
// come to before the furthest folder read so far, so that a narrow stretch
// of the tree (a chain of folders of a file or two) which the caller
// reaches next is not left waiting behind folders far ahead.
constexpr size_t kMaxAhead = size_t{1} << 13;
// Even those stop here: a caller that falls behind does not make the walk
// hold the whole tree.
constexpr size_t kMostAhead = 4 * kMaxAhead;
// Workers held back by a bound are woken once the caller has drawn the
// count down this far below it, not each time it falls one folder below:
// near the bound that would wake them all for every folder.
constexpr size_t kResumeBelow = kMaxAhead / 4;

enum class NodeState { kQueued, kTaken, kReady };

// How long the caller looks for a folder a worker is reading before it
// sleeps until the folder is published: most folders of a few entries are
// read within that, sooner than a sleep and a wake-up take (two system
// calls and a switch each way).
constexpr std::chrono::microseconds kBriefWait{50};

// Tells the core that this thread only waits: its sibling thread gets the
// core meanwhile.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A folder's place among its parent's sub-folders, appended to the
// parent's key so that keys compare as bytes in walk order (see
// Node::order): a short, order-keeping code that no code is the start of
// another's, so that the heap's comparisons, made under the walk's lock,
// are plain byte comparisons of a few bytes.
void append_place(std::string& key, uint32_t index) {
  if (index < 0x80) {
    key.push_back(static_cast<char>(index));
  } else if (index < 0x80 + 0x4000) {
    const uint32_t v = index - 0x80;
    key.push_back(static_cast<char>(0x80 | (v >> 8)));
    key.push_back(static_cast<char>(v & 0xFF));
  } else {
    key.push_back(static_cast<char>(0xC0));
    for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>((index >> shift) & 0xFF));
  }
}

// Walk order of two folders by their keys: a folder comes after its
// ancestors (whose keys begin its own) and before every later sibling's
// sub-tree.
bool comes_before(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

// Where a thread lists a folder, before the listing is copied into the
// folder's node: a node read ahead holds no room to spare (most folders
// hold a name or two), and a folder of many names is not grown name by
// name.
FolderListing& scratch_listing() {
  // What a very wide folder left behind is not kept for the rest of the
  // walk.
  constexpr size_t kMostKept = size_t{1} << 20;
  FolderListing& listing = thread_cache<FolderListing>();
  if (listing.names.capacity() > kMostKept) std::string().swap(listing.names);
  if (listing.entries.capacity() * sizeof(ListedEntry) > kMostKept) std::vector<ListedEntry>().swap(listing.entries);
  listing.names.clear();
  listing.entries.clear();
  listing.note.reset();  // a hook that threw may have left one
  return listing;
}

}  // namespace

// One folder of the walk: queued until a worker (or the caller, when it
// reads alone) takes it, ready once read.
struct ReadAheadWalk::Node {
  std::string path;
  uint64_t device = 0;  // the identity the parent's listing saw
  uint64_t inode = 0;
  bool follow = false;  // the root, given as a link to a folder
  // Opened beside the parent's listing: read without its path looked up
  // or its identity asked again.
  HeldFolder folder;
  // Its place in the caller's order: the index of each folder on the way
  // down among its parent's sub-folders, coded by append_place.
  std::string order;
  uint32_t depth = 0;  // 0 for the root

  // Changed under Shared::mutex. Once it reads kReady the rest of the node
  // is the caller's, so the caller can see that without the lock.
  std::atomic<NodeState> state{NodeState::kQueued};
  size_t counted = 0;  // what it adds to Shared::ahead while the caller has not reached it

  int error = 0;  // it could not be listed
  int broke = 0;  // its listing broke off part-way
  FolderListing listing;
  // One per folder entry of the listing, in listing order.
  std::vector<std::shared_ptr<Node>> subfolders;
};

struct ReadAheadWalk::Frame {
  std::shared_ptr<Node> node;
  size_t at = 0;        // the next entry
  size_t next_sub = 0;  // the next of its subfolders
  size_t parent_len;    // the caller's path before this folder was entered
  std::string_view name;
  uint32_t depth;
};

struct ReadAheadWalk::Shared {
  ReadAheadOptions options;
  MountRule rule;
  // Sub-folders held open in nodes; declared before the nodes, which give
  // theirs back as they go.
  std::atomic<size_t> held{0};
  const size_t most_held = max_held_folders();

  std::mutex mutex;
  std::condition_variable work_ready;  // tasks, room ahead, or the end
  std::condition_variable node_ready;  // the awaited node became ready
  // A read folder's sub-folders that no worker has taken yet: those from
  // `next` on, which come in walk order.
  struct Run {
    std::shared_ptr<Node> parent;
    size_t next = 0;
    const Node& first() const { return *parent->subfolders[next]; }
  };
  // Folders to read, as a heap of runs whose top holds the folder the
  // caller will come to first: every folder before it in walk order has
  // been read, so the caller's next folder, when not read yet, is always
  // the top's first. One run per folder, not one task per sub-folder:
  // the heap stays small, and a folder's publishing is one push however
  // many sub-folders it has.
  std::vector<Run> tasks;
  static bool later(const Run& a, const Run& b) { return comes_before(b.first().order, a.first().order); }
  void push_run(std::shared_ptr<Node> parent) {
    tasks.push_back(Run{std::move(parent), 0});
    std::push_heap(tasks.begin(), tasks.end(), later);
  }
  std::shared_ptr<Node> pop_task() {
    std::pop_heap(tasks.begin(), tasks.end(), later);
    Run& run = tasks.back();
    // A copy: the parent keeps its own until the caller has taken it.
    std::shared_ptr<Node> n = run.parent->subfolders[run.next++];
    if (run.next == run.parent->subfolders.size()) {
      tasks.pop_back();
    } else {
      std::push_heap(tasks.begin(), tasks.end(), later);
    }
    return n;
  }
  // Raised under the lock; the caller lowers it without (workers waiting
  // for room are then woken under the lock, so none misses it).
  std::atomic<size_t> ahead{0};
  // The furthest folder in walk order taken within kMaxAhead.
  std::string horizon;
  // The node the caller waits for: a worker takes it whatever the bounds
  // say, and only its publishing wakes the caller.
  const Node* awaited = nullptr;
  size_t idle = 0;  // workers waiting for work_ready
  std::atomic<bool> stop{false};
  // Workers read every folder and the caller only waits for them; set
  // before the first of them starts.
  bool pooled = false;
  unsigned most_workers = 0;
  std::vector<std::thread> workers;  // started and joined by the caller's thread alone
  // What a worker threw: the walk stops, and the caller throws it from
  // next() instead of waiting for a folder that will never be read.
  WorkerFault fault;

  bool halted() const {
    return stop.load(std::memory_order_relaxed) || (options.rules.cancel != nullptr && options.rules.cancel->is_set());
  }

  // A folder entry (or one whose kind the listing did not tell): what it
  // is, with the statx that also tells its mount. False when it is gone.
  bool classify_by_statx(int fd, const char* name, ListedEntry& e) const {
    LookedAt seen;
    if (!look_at_listed(fd, name, rule.root(), seen)) return false;
    e.kind = seen.kind;
    e.is_regular = seen.is_regular;
    e.elsewhere = seen.folder && seen.kind != EntryKind::kDir;
    if (seen.folder) {
      e.inode = seen.inode;
    } else if (options.sizes) {
      e.size = seen.size;
    }
    return true;
  }

  // A folder, opened beside the listing while few are held.
  bool classify_folder(int fd, const char* name, ListedEntry& e, HeldChildren& opened) {
    LookedAt seen;
    if (!look_at_listed_folder(fd, name, rule, held, most_held, opened, seen)) return false;
    e.kind = seen.kind;
    e.is_regular = false;
    e.elsewhere = seen.folder && seen.kind != EntryKind::kDir;
    e.inode = seen.inode;  // 0 for a folder held open: its identity is the open folder
    return true;
  }

  bool classify(int fd, const char* name, unsigned char type, ListedEntry& e, HeldChildren& opened) {
    if (type == DT_DIR) return classify_folder(fd, name, e, opened);
    if (type == DT_UNKNOWN) return classify_by_statx(fd, name, e);
    if (!options.sizes) {
      e.kind = type == DT_LNK ? EntryKind::kLink : EntryKind::kOther;
      e.is_regular = type == DT_REG;
      return true;
    }
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // gone since the listing
    if (S_ISDIR(st.st_mode)) return classify_by_statx(fd, name, e);      // replaced by a folder
    e.kind = S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
    e.is_regular = S_ISREG(st.st_mode);
    e.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
  }

  // Lists one folder into its node and runs the hook on it, without the
  // lock.
  void read(Node& n) {
    if (halted()) return;
    raise_injected_out_of_memory(n.path);
    if (int e = injected_fault(FaultOp::kListDir, n.path)) {
      n.error = e;
      return;
    }
    int fd;
    if (!n.folder.empty()) {
      fd = n.folder.release();
    } else {
      fd = open_path_at(n.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (n.follow ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        n.error = errno;
        return;
      }
      struct stat st;
      // A folder swapped for another since its parent was listed is not
      // entered.
      if (fstat(fd, &st) != 0 || st.st_dev != n.device || st.st_ino != n.inode) {
        close(fd);
        n.error = ENOENT;
        return;
      }
    }
    const FdCloser closer{fd};
    HeldChildren opened;
    FolderReader reader(fd, n.path);
    FolderListing& out = scratch_listing();
    for (;;) {
      if (halted()) break;
      unsigned char type;
      const char* name = reader.next(&type);
      if (name == nullptr) {
        n.broke = reader.error();  // a read that broke off: what was read stands
        break;
      }
      if (options.rules.skip_hidden && is_hidden_name(name)) continue;
      ListedEntry e;
      if (!classify(fd, name, type, e, opened)) continue;
      const size_t len = std::strlen(name);
      e.name_at = static_cast<uint32_t>(out.names.size());
      e.name_len = static_cast<uint32_t>(len);
      out.names.append(name, len + 1);
      out.entries.push_back(e);
    }
    // What was read counts against the read-ahead, however few entries the
    // hook leaves of it (what it drops it has made its note of), and so
    // does what it adds.
    const size_t read_entries = out.entries.size();
    if (options.hook) {
      options.hook(out, ListedFolder{n.path, n.depth, handle_of(fd)});
    }
    n.counted = std::max(read_entries, out.entries.size()) + 1;
    n.subfolders.reserve(std::count_if(out.entries.begin(), out.entries.end(),
                                       [](const ListedEntry& e) { return e.kind == EntryKind::kDir; }));
    for (ListedEntry& e : out.entries) {
      if (e.kind != EntryKind::kDir) continue;
      auto sub = std::make_shared<Node>();
      sub->folder = take_held(opened, out.name(e));
      if (sub->folder.empty() && e.inode == 0) {
        // Renamed by the hook: its identity, looked up now.
        const std::string name(out.name(e));
        ListedEntry seen;
        if (classify_by_statx(fd, name.c_str(), seen) && seen.kind == EntryKind::kDir) e.inode = seen.inode;
      }
      sub->path = join_path(n.path, out.name(e));
      sub->device = rule.root().device;
      sub->inode = e.inode;
      sub->order = n.order;
      append_place(sub->order, static_cast<uint32_t>(n.subfolders.size()));
      sub->depth = n.depth + 1;
      n.subfolders.push_back(std::move(sub));
    }
    // Copies take only the room the names and entries need.
    n.listing.names = out.names;
    n.listing.entries = out.entries;
    n.listing.note = std::move(out.note);
  }

  // With the lock held: whether a worker may take the first task now.
  // While the caller waits for a folder no worker has taken, whatever the
  // bounds say: it is the first task, or comes after the ones that are.
  bool may_take() const {
    if (tasks.empty()) return false;
    if (awaited != nullptr && awaited->state.load(std::memory_order_relaxed) == NodeState::kQueued) return true;
    const Node& top = tasks.front().first();
    const size_t now = ahead.load(std::memory_order_relaxed);
    return now < kMaxAhead || (now < kMostAhead && comes_before(top.order, horizon));
  }

  // Whom a worker wakes once it has let go of the lock: a wake under the
  // lock has the woken thread wait for the lock next.
  struct Wakes {
    size_t workers = 0;
    bool caller = false;
  };

  // With the lock held: a worker's node is read; its subfolders become
  // tasks.
  Wakes publish(const std::shared_ptr<Node>& n) {
    if (!n->subfolders.empty()) push_run(n);
    if (n->counted == 0) n->counted = 1;  // one that could not be read
    ahead += n->counted;
    n->state.store(NodeState::kReady, std::memory_order_release);
    // One wake per new task and idle worker, and none while the bounds
    // hold them back (settle wakes them then): a broadcast for every
    // folder woke workers that found nothing to take.
    Wakes wakes;
    // The worker takes one task itself.
    if (idle > 0 && n->subfolders.size() > 1 && may_take()) wakes.workers = std::min(n->subfolders.size() - 1, idle);
    wakes.caller = awaited == n.get();
    return wakes;
  }

  void work() {
    run_guarded(
        fault, [&] { work_on(); },
        [&] {
          std::lock_guard lock(mutex);
          stop = true;
          work_ready.notify_all();
          node_ready.notify_all();
        });
  }

  void work_on() {
    std::unique_lock lock(mutex);
    Wakes wakes;
    for (;;) {
      if (stop) return;
      if (!may_take()) {
        // Nothing to take for this worker, so nobody it could wake.
        if (wakes.caller) node_ready.notify_one();
        ++idle;
        work_ready.wait(lock, [&] { return stop || may_take(); });
        --idle;
        if (stop) return;
        wakes = Wakes{};
      }
      std::shared_ptr<Node> n = pop_task();
      n->state.store(NodeState::kTaken, std::memory_order_relaxed);
      if (ahead.load(std::memory_order_relaxed) < kMaxAhead && !comes_before(n->order, horizon)) {
        horizon = n->order;
      }
      lock.unlock();
      if (wakes.caller) node_ready.notify_one();
      for (size_t i = 0; i < wakes.workers; ++i) work_ready.notify_one();
      read(*n);
      lock.lock();
      wakes = publish(n);
    }
  }

  // One more worker, when the limit allows and the system gives one.
  void grow() {
    if (workers.size() >= most_workers) return;
    start_threads(workers, 1, [this] { work(); });
  }

  // The caller's turn at a node: read it itself when it reads alone, else
  // wait for a worker to have read it.
  void take(Node& n) {
    fault.rethrow_if_set();
    // Most folders are read by the time the caller comes to them: no lock.
    if (n.state.load(std::memory_order_acquire) == NodeState::kReady) {
      settle(n);
      return;
    }
    if (!pooled) {
      read(n);
      return;
    }
    std::unique_lock lock(mutex);
    awaited = &n;
    // Waiting while every worker is busy: the walk needs another. One
    // that waits while workers idle is held up by the shape of the tree
    // (the folder is being read, and nothing else may be), not by them.
    const bool busy = idle == 0;
    if (n.state == NodeState::kQueued && !busy) work_ready.notify_one();
    lock.unlock();
    if (busy) grow();
    if (!wait_briefly(n)) {
      lock.lock();
      node_ready.wait(lock, [&] { return n.state == NodeState::kReady || fault.is_set(); });
      lock.unlock();
    }
    lock.lock();
    awaited = nullptr;
    lock.unlock();
    fault.rethrow_if_set();
    settle(n);
  }

  // Whether a node became ready within a short while.
  bool wait_briefly(const Node& n) const {
    const auto until = std::chrono::steady_clock::now() + kBriefWait;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (n.state.load(std::memory_order_acquire) == NodeState::kReady) return true;
        relax();
      }
      if (fault.is_set() || std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // The caller has reached a node read ahead: its entries no longer count
  // against the bounds.
  void settle(Node& n) {
    const size_t before = ahead.fetch_sub(n.counted, std::memory_order_relaxed);
    const size_t after = before - n.counted;
    n.counted = 0;
    const auto crossed = [&](size_t bound) { return before + kResumeBelow >= bound && after + kResumeBelow < bound; };
    if (crossed(kMaxAhead) || crossed(kMostAhead)) {
      { std::lock_guard lock(mutex); }
      work_ready.notify_all();
    }
  }
};

ReadAheadWalk::ReadAheadWalk(std::string root, ReadAheadOptions options)
    : shared_(std::make_shared<Shared>()), root_(std::move(root)) {
  shared_->options = std::move(options);
}

ReadAheadWalk::~ReadAheadWalk() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.work_ready.notify_all();
  for (std::thread& t : s.workers) t.join();
}

std::string_view ReadAheadWalk::folder() const { return path_; }

FolderListing* ReadAheadWalk::listing() {
  if (step_.leave) return left_ ? &left_->listing : nullptr;
  return frames_.empty() ? nullptr : &frames_.back().node->listing;
}

WalkOutcome ReadAheadWalk::outcome() const { return outcome_; }

const WalkStep* ReadAheadWalk::next() {
  if (ended_) return nullptr;
  Shared& s = *shared_;
  // Also what a folder the caller read itself may lack: a worker's fault
  // cuts every listing short.
  s.fault.rethrow_if_set();
  const auto cancelled = [&] { return s.options.rules.cancel != nullptr && s.options.rules.cancel->is_set(); };
  const auto end = [&](WalkOutcome how) -> const WalkStep* {
    ended_ = true;
    outcome_ = how;
    return nullptr;
  };

  if (!started_) {
    started_ = true;
    if (cancelled()) return end(WalkOutcome::kCancelled);
    step_ = WalkStep{};
    step_.name = last_component(root_).value_or(std::string_view(root_));
    const int flags = s.options.rules.follow_root_link ? 0 : AT_SYMLINK_NOFOLLOW;
    const PathAt at(root_);
    struct stat st;
    if (names_no_file(root_)) {
      step_.error = ENOENT;
    } else if (at.error() != 0) {
      step_.error = at.error();
    } else if (fstatat(at.dir(), at.name(), &st, flags) != 0) {
      step_.error = errno;
      // A dangling link as the root is still an entry: a link.
      if (fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        step_.error = 0;
        step_.kind = EntryKind::kLink;
        if (s.options.sizes) step_.size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
      }
    } else if (!S_ISDIR(st.st_mode)) {
      step_.kind = S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
      step_.is_regular = S_ISREG(st.st_mode);
      if (s.options.sizes) step_.size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    } else {
      step_.kind = EntryKind::kDir;
      const Place place = place_at(at.dir(), at.name(), flags).value_or(Place{st.st_dev, std::nullopt});
      const int probe_fd =
          openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC | (flags != 0 ? O_NOFOLLOW : 0));
      s.rule = MountRule(probe_fd, place);
      if (probe_fd >= 0) close(probe_fd);
      auto root = std::make_shared<Node>();
      root->path = root_;
      root->device = st.st_dev;
      root->inode = st.st_ino;
      root->follow = s.options.rules.follow_root_link;
      unsigned n = s.options.threads;
      // On one core a worker would only take turns with the caller, each
      // folder handed over and back: the caller reads them all itself.
      if (n == 0) n = usable_cores() == 1 ? 0 : std::min(usable_cores(), 16u);
      s.most_workers = n;
      if (n > 0) {
        // The heap knows a folder by its parent: the root's stands in.
        auto above = std::make_shared<Node>();
        above->subfolders.push_back(root);
        s.push_run(std::move(above));
        // The first worker; more as the caller waits for them. None
        // started: the caller reads alone.
        s.pooled = true;
        s.grow();
        if (s.workers.empty()) {
          s.pooled = false;
          s.tasks.clear();
        }
      }
      s.take(*root);
      // A listing cut short by a cancel must not pass for a whole one.
      if (cancelled()) return end(WalkOutcome::kCancelled);
      step_.error = root->error;
      if (root->error == 0) pending_ = std::move(root);
    }
    return &step_;
  }

  if (pending_) {
    // The folder answered last is entered now that its entry has been seen.
    const size_t parent_len = path_.size();
    if (frames_.empty()) {
      path_ = root_;
    } else {
      // join_path in place: the path's buffer serves the whole walk.
      if (!path_.empty() && path_.back() != '/') path_ += '/';
      path_ += step_.name;
    }
    frames_.push_back(Frame{std::move(pending_), 0, 0, parent_len, step_.name, step_.depth});
    pending_.reset();
  }
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    const FolderListing& listing = top.node->listing;
    if (top.at < listing.entries.size()) {
      if (cancelled()) return end(WalkOutcome::kCancelled);
      const ListedEntry& e = listing.entries[top.at++];
      step_ = WalkStep{false, listing.name(e), top.depth + 1, e.kind, e.is_regular, e.size, e.mark, 0};
      if (e.kind == EntryKind::kDir) {
        // A copy, as a worker may still be taking it from its parent; let
        // go of there once read, so that a folder's sub-tree is freed once
        // it is left.
        std::shared_ptr<Node>& held = top.node->subfolders[top.next_sub++];
        std::shared_ptr<Node> sub = held;
        s.take(*sub);
        held.reset();
        if (cancelled()) return end(WalkOutcome::kCancelled);
        step_.error = sub->error;
        if (sub->error == 0) pending_ = std::move(sub);
      }
      return &step_;
    }
    step_ = WalkStep{true, top.name, top.depth, EntryKind::kDir, false, 0, 0, top.node->broke};
    path_.resize(top.parent_len);
    left_ = std::move(top.node);
    frames_.pop_back();
    return &step_;
  }
  return end(WalkOutcome::kDone);
}

}  // namespace ordalis::platform
