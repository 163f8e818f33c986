#pragma once
// The process-wide pool for blocking work: every job and every awaited
// command body runs as one task on it. It grows a thread whenever no idle
// thread is waiting, and threads that stay idle for a while leave, so a
// burst of long scans never queues behind one another.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace ordalis {

class BlockingPool {
 public:
  // Created on first use and never destroyed, so no static destructor can
  // race a worker that is still running when the process ends.
  static BlockingPool& shared();

  // Queues `run`, called with the task's number (unique within the run).
  // `dropped` is called instead when the pool drops the task unrun
  // (after shutdown, or when no thread can be started to run it). What
  // `run` throws goes to `failed` (with the task's number) on the same
  // thread, and the pool goes on: a task's fault never ends the process.
  // Returns the number.
  using Failed = std::function<void(uint64_t task, const std::exception_ptr& fault)>;
  uint64_t spawn(std::function<void(uint64_t task)> run, std::function<void(uint64_t task)> dropped = {},
                 Failed failed = {});

  // Tasks not yet started are dropped; later spawns are dropped at once.
  // Running tasks go on.
  void shutdown();
  // Whether shutdown has been called: a task dropped before it is one the
  // system gave no thread for.
  bool stopped() const;

  struct State;

 private:
  BlockingPool();
  State* state_;
};

// The pool's descriptions of a task that did not answer:
//   task 7 panicked with message "boom"   (a fault carrying a text)
//   task 7 panicked                       (a fault without one)
//   task 7 was cancelled                  (dropped before it ran)
std::string panic_description(uint64_t task, const std::exception_ptr& fault);
std::string cancelled_description(uint64_t task);

// How the page hears of a task that did not answer: "任务失败: " and the
// description.
std::string task_failed_text(std::string_view description);

}  // namespace ordalis
