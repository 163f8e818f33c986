#pragma once
// How a thread the program starts hands a failure to the work's owner.
// No exception may leave such a thread (the process would end with it):
// each catches what it throws, keeps the first one here and stops its
// group, and the thread that owns the work throws it again where it waits
// for the group, so the command or job that started the work ends with
// that failure and the program goes on.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ordalis {

class WorkerFault {
 public:
  // In a catch block: keeps the exception being handled, unless an
  // earlier one is kept already. Never throws.
  void capture() noexcept {
    std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::current_exception();
    set_.store(true, std::memory_order_release);
  }
  // Cheap enough to ask in a wait's predicate or between entries.
  bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }
  // Throws the kept exception, if any, on the calling thread.
  void rethrow_if_set() const {
    if (!is_set()) return;
    std::exception_ptr fault;
    {
      std::lock_guard lock(mutex_);
      fault = fault_;
    }
    std::rethrow_exception(fault);
  }

 private:
  mutable std::mutex mutex_;
  std::exception_ptr fault_;
  std::atomic<bool> set_{false};
};

// Runs `body` on the current thread; what it throws is kept in `fault`,
// then `stop` runs (it must not throw: it wakes the group's waiters).
template <class Body, class Stop>
void run_guarded(WorkerFault& fault, Body&& body, Stop&& stop) noexcept {
  try {
    body();
  } catch (...) {
    fault.capture();
    stop();
  }
}

// Starts up to `count` threads running `body` into `threads`, and answers
// how many started: a system that refuses another thread leaves the work
// to those already running (and to the caller), it does not end it.
inline size_t start_threads(std::vector<std::thread>& threads, size_t count, const std::function<void()>& body) {
  const size_t before = threads.size();
  try {
    threads.reserve(before + count);
    for (size_t i = 0; i < count; ++i) threads.emplace_back(body);
  } catch (...) {
  }
  return threads.size() - before;
}

}  // namespace ordalis
