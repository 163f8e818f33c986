#pragma once
// What a long operation is handed by its job: a flag to poll and a callback
// for its progress counters. Operations know nothing of events or JSON.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"  // kCancelledText, fail_cancelled: how an operation stops when the flag is set

namespace ordalis {

// One shared yes/no value per job: false when made, set once by a cancel
// command, never reset. Copies share the value.
class CancelFlag {
 public:
  CancelFlag() : value_(std::make_shared<std::atomic<bool>>(false)) {}
  // Sequentially consistent, so a reader can order what it sees of the
  // flag with its other atomics (a file's read that stops on the flag
  // before the file is reported, while the report looks at the flag after
  // marking it reported); a plain load on x86 all the same.
  bool is_set() const { return value_->load(); }
  void set() const { value_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> value_;
};

// The counters of one progress report. Each feature fills the ones it has.
struct Progress {
  uint64_t done = 0;
  std::optional<uint64_t> total;
  std::optional<std::string> current;
  std::optional<std::string_view> phase;
};

// May be called from several threads at once.
using ProgressCallback = std::function<void(const Progress&)>;

}  // namespace ordalis
