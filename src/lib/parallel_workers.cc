#include "lib/parallel_workers.h"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ordalis {

namespace {

// Where each new worker waits until all have been made, so that every
// request is for one worker more than are busy, and makes one.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

// Never destroyed (held here, where a leak checker sees them still in
// reach): while an arena exists, oneTBB keeps its workers (once the last
// one goes, the next parallel work would make them anew); the bound on
// them, when fewer than wanted were made; and the gate, which a waiting
// task may still hold when the program ends soon after its start.
tbb::task_arena* g_kept_arena = nullptr;
tbb::global_control* g_kept_bound = nullptr;
Gate* g_gate = nullptr;

// Asks oneTBB for up to `wanted` workers, one at a time; answers how many
// it made.
size_t ask_for_workers(size_t wanted) noexcept {
  // Shared with the tasks: one may run after this start is over.
  Gate* gate = nullptr;
  std::vector<std::unique_ptr<tbb::task_arena>> arenas;
  size_t made = 0;
  try {
    gate = g_gate = new Gate();
    // An arena of one worker's place asks oneTBB for one worker more, and
    // the thread that asks is the one that makes it (pthread_create): this
    // one, before the request returns.
    arenas.reserve(wanted);
    for (; made < wanted; ++made) {
      arenas.push_back(std::make_unique<tbb::task_arena>(1, 0));
      arenas.back()->enqueue([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      });
    }
  } catch (...) {
    // The system refused a thread (std::runtime_error "pthread_create has
    // failed"), or the memory for one more arena: those made stay.
  }
  if (gate) {
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
  }
  return made;
}

size_t make_workers() {
  const size_t wanted = static_cast<size_t>(std::max(1, tbb::info::default_concurrency())) - 1;
  try {
    g_kept_arena = new tbb::task_arena();
    g_kept_arena->initialize();
  } catch (...) {
  }
  const size_t made = ask_for_workers(wanted);
  if (made < wanted) {
    // No more than were made: oneTBB would otherwise ask for the others
    // later, on a thread of its own.
    try {
      g_kept_bound = new tbb::global_control(tbb::global_control::max_allowed_parallelism, made + 1);
    } catch (...) {
    }
  }
  return made;
}

}  // namespace

size_t start_parallel_workers() noexcept {
  static const size_t workers = [] {
    try {
      return make_workers();
    } catch (...) {
      return size_t{0};
    }
  }();
  return workers;
}

}  // namespace ordalis
