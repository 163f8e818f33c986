#include "ops/kit/ordered_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <tbb/info.h>

#include "base/worker_fault.h"

namespace ordalis {

namespace ordered_detail {

namespace {

// Items taken in a row between two wake-ups of a sleeping worker.
constexpr uint64_t kWakeEvery = 8;

// The pieces of one fan_out call; lives on its caller's stack.
struct Group {
  const std::function<void(size_t)>* piece;
  size_t count;
  size_t next = 0;           // the next piece to hand out (under Run::mutex_)
  size_t remaining = 0;      // pieces not yet finished (under Run::mutex_)
  std::exception_ptr fault;  // the first piece that threw (under Run::mutex_)
  std::condition_variable finished;
};

}  // namespace

// One run: a worker per core (the calling thread is one of them) pulls
// items and works on them. The ordered steps (`head`, `take`) have no
// thread of their own: whichever worker makes the next of them possible
// (by pulling the head item or finishing it) runs it, holding the baton,
// and goes on with the ones after it that are ready. So a result is never
// handed to another thread to be taken, and no thread waits for one.
// Workers with nothing to do sleep on a condition variable; the lock is
// taken only when someone is known to be asleep.
class Run {
 public:
  Run(size_t window, Stages& stages) : window_(window), stages_(stages), done_(window) {}

  void go();

  bool announced(uint64_t seq) const { return seq < heads_.load(); }
  bool abandoned() const { return stopped_.load(std::memory_order_relaxed); }
  void fan_out(size_t count, const std::function<void(size_t)>& piece);

 private:
  void worker();
  // Runs one piece of a fan_out call, if one is waiting.
  bool help(std::unique_lock<std::mutex>& lock);
  // Runs piece `i` of `g` with `lock` released, and counts it finished.
  void run_piece(Group& g, size_t i, std::unique_lock<std::mutex>& lock);
  // Pulls one item and works on it; false when nothing could be pulled.
  bool pull_and_work();
  bool may_pull() const { return !exhausted_.load() && !stopped_.load() && in_flight() < window_; }
  // Taken is read first: it never passes what was pulled before it.
  uint64_t in_flight() const {
    const uint64_t taken = taken_.load();
    return pulled_.load() - taken;
  }
  // Whether the next ordered step can run now.
  bool step_ready() const;
  // Runs the ordered steps that are ready, unless another thread is at it.
  void drive();
  void end(bool stopped);
  void wake_idle(bool all);

  const size_t window_;
  Stages& stages_;

  std::mutex pull_mutex_;  // one `pull` at a time
  std::atomic<uint64_t> pulled_{0};
  std::atomic<uint64_t> heads_{0};  // items whose `head` has begun
  std::atomic<uint64_t> taken_{0};  // items taken
  std::atomic<bool> exhausted_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> over_{false};
  std::atomic<bool> baton_{false};       // held while an ordered step runs
  std::vector<std::atomic<bool>> done_;  // per place of the window: its result is ready

  std::mutex mutex_;
  std::condition_variable idle_;  // workers with nothing to do
  std::atomic<size_t> idle_count_{0};
  std::vector<Group*> groups_;  // fan_out calls with pieces left to hand out
  // groups_.size(), readable without the lock: a worker between two items
  // looks for pieces to help with, and almost always there are none.
  std::atomic<size_t> open_groups_{0};
  WorkerFault fault_;  // the first exception of any worker
};

void Run::wake_idle(bool all) {
  // An idle worker counts itself before it looks at what it waits for,
  // so a change made before this look at the count is not missed.
  if (idle_count_.load() == 0) return;
  std::lock_guard lock(mutex_);
  if (all) {
    idle_.notify_all();
  } else {
    idle_.notify_one();
  }
}

void Run::end(bool stopped) {
  if (stopped) stopped_.store(true);
  over_.store(true);
  std::lock_guard lock(mutex_);
  idle_.notify_all();
}

bool Run::step_ready() const {
  const uint64_t seq = taken_.load();
  if (heads_.load() == seq) return pulled_.load() > seq || exhausted_.load();
  return done_[seq % window_].load();
}

void Run::drive() {
  for (;;) {
    if (over_.load() || !step_ready()) return;
    bool expected = false;
    // Whoever holds the baton looks again after giving it back.
    if (!baton_.compare_exchange_strong(expected, true)) return;
    uint64_t taken_here = 0;
    for (;;) {
      if (over_.load()) break;
      const uint64_t seq = taken_.load();
      if (heads_.load() == seq) {
        if (pulled_.load() <= seq) {
          if (exhausted_.load() && pulled_.load() <= seq) end(false);
          break;
        }
        heads_.store(seq + 1);
        InFlight item(this, seq);
        if (!stages_.head(seq, item)) {
          end(true);
          break;
        }
      }
      std::atomic<bool>& done = done_[seq % window_];
      if (!done.load()) break;
      done.store(false);
      InFlight item(this, seq);
      const bool go_on = stages_.take(seq, item);
      taken_.store(seq + 1);
      if (!go_on) {
        end(true);
        break;
      }
      // Room was made in the window. A sleeper is woken for every few
      // items, not for each: one woken per item would pay two thread
      // switches per item and take one item each time.
      if (++taken_here % kWakeEvery == 0) wake_idle(false);
    }
    baton_.store(false);
    if (taken_here > 0) wake_idle(true);
  }
}

bool Run::help(std::unique_lock<std::mutex>& lock) {
  if (groups_.empty()) return false;
  Group* g = groups_.front();
  const size_t i = g->next++;
  if (g->next == g->count) {
    groups_.erase(groups_.begin());
    open_groups_.store(groups_.size());
  }
  lock.unlock();
  run_piece(*g, i, lock);
  return true;
}

void Run::run_piece(Group& g, size_t i, std::unique_lock<std::mutex>& lock) {
  std::exception_ptr fault;
  try {
    (*g.piece)(i);
  } catch (...) {
    fault = std::current_exception();
  }
  lock.lock();
  if (fault && !g.fault) g.fault = fault;
  // The last piece wakes the caller of fan_out, under the lock: once it
  // has woken, `g` is gone.
  if (--g.remaining == 0) g.finished.notify_one();
}

bool Run::pull_and_work() {
  uint64_t seq;
  {
    std::lock_guard pull_lock(pull_mutex_);
    if (!may_pull()) return false;
    seq = pulled_.load();
    if (!stages_.pull(seq)) {
      exhausted_.store(true);
      wake_idle(true);
      drive();
      return false;
    }
    pulled_.store(seq + 1);
  }
  drive();
  InFlight item(this, seq);
  stages_.work(seq, item);
  done_[seq % window_].store(true);
  drive();
  return true;
}

void Run::worker() {
  run_guarded(
      fault_,
      [this] {
        std::unique_lock lock(mutex_, std::defer_lock);
        while (!over_.load()) {
          if (open_groups_.load() > 0) {
            lock.lock();
            const bool helped = help(lock);
            lock.unlock();
            if (helped) continue;
          }
          if (pull_and_work()) continue;
          lock.lock();
          idle_count_.fetch_add(1);
          while (groups_.empty() && !may_pull() && !over_.load()) idle_.wait(lock);
          idle_count_.fetch_sub(1);
          lock.unlock();
        }
      },
      [this] { end(true); });
}

void Run::fan_out(size_t count, const std::function<void(size_t)>& piece) {
  if (count == 0) return;
  Group g{&piece, count};
  g.remaining = count;
  std::unique_lock lock(mutex_);
  groups_.push_back(&g);
  open_groups_.store(groups_.size());
  if (idle_count_.load() > 0) idle_.notify_all();
  while (g.next < g.count) {
    const size_t i = g.next++;
    if (g.next == g.count) {
      std::erase(groups_, &g);
      open_groups_.store(groups_.size());
    }
    lock.unlock();
    run_piece(g, i, lock);
  }
  while (g.remaining > 0) g.finished.wait(lock);
  if (g.fault) std::rethrow_exception(g.fault);
}

// The cores this process may run on (TBB reads the affinity mask: taskset,
// a container's CPU set); more threads than that only switch between them.
size_t usable_cores() { return static_cast<size_t>(std::max(1, tbb::info::default_concurrency())); }

void Run::go() {
  std::vector<std::thread> threads;
  // Fewer threads than cores still finish the run.
  start_threads(threads, usable_cores() - 1, [this] { worker(); });
  worker();
  end(true);
  for (std::thread& t : threads) t.join();
  fault_.rethrow_if_set();
}

void run_ordered(size_t window, Stages& stages) {
  Run run(std::max<size_t>(window, 1), stages);
  run.go();
}

size_t default_window() { return 4 * usable_cores(); }

}  // namespace ordered_detail

bool InFlight::announced() const { return run_->announced(seq_); }
bool InFlight::abandoned() const { return run_->abandoned(); }
void InFlight::fan_out(size_t count, const std::function<void(size_t)>& piece) const { run_->fan_out(count, piece); }

}  // namespace ordalis
