#include "lib/blocking_pool.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/json.h"

namespace ordalis {

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(10);

struct Task {
  uint64_t id;
  std::function<void(uint64_t)> run;
  std::function<void(uint64_t)> dropped;
  BlockingPool::Failed failed;
};

// What a task's own callbacks throw has nobody left to go to.
template <class F>
void quietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

void drop(Task& task) {
  if (task.dropped) quietly([&] { task.dropped(task.id); });
}

void run(Task& task) {
  try {
    task.run(task.id);
  } catch (...) {
    const std::exception_ptr fault = std::current_exception();
    if (task.failed) quietly([&] { task.failed(task.id, fault); });
  }
}

}  // namespace

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  size_t idle = 0;
  size_t threads = 0;  // alive
  bool stopped = false;
  uint64_t next_id = 1;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool woke = wake.wait_for(lock, kIdleTimeout, [&] { return !queue.empty() || stopped; });
      --idle;
      if (!woke || stopped) {
        --threads;
        return;
      }
      Task task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run(task);
      // Drop captured state outside the lock: it may hold replies or hosts.
      quietly([&] { task = {}; });
      lock.lock();
    }
  }
};

BlockingPool& BlockingPool::shared() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

BlockingPool::BlockingPool() : state_(new State) {}

uint64_t BlockingPool::spawn(std::function<void(uint64_t)> run, std::function<void(uint64_t)> dropped, Failed failed) {
  std::unique_lock lock(state_->mutex);
  Task task{state_->next_id++, std::move(run), std::move(dropped), std::move(failed)};
  const uint64_t id = task.id;
  if (state_->stopped) {
    lock.unlock();
    drop(task);
    return id;
  }
  state_->queue.push_back(std::move(task));
  // Every queued task beyond the idle threads gets a thread of its own.
  if (state_->idle < state_->queue.size()) {
    try {
      std::thread([state = state_] { state->work(); }).detach();
      ++state_->threads;
    } catch (...) {
      // The system gives no more threads: a running one takes the task
      // when it is free. With none running nobody would, so it is dropped.
      if (state_->threads == 0) {
        Task unrun = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        drop(unrun);
        return id;
      }
    }
  }
  state_->wake.notify_one();
  return id;
}

void BlockingPool::shutdown() {
  std::deque<Task> pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    pending.swap(state_->queue);
  }
  state_->wake.notify_all();
  for (Task& task : pending) drop(task);
}

bool BlockingPool::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

std::string panic_description(uint64_t task, const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", task, quoted_text(e.what()));
  } catch (...) {
    return fmt::format("task {} panicked", task);
  }
}

std::string cancelled_description(uint64_t task) { return fmt::format("task {} was cancelled", task); }

std::string task_failed_text(std::string_view description) { return fmt::format("任务失败: {}", description); }

}  // namespace ordalis
