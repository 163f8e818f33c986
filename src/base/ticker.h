#pragma once
// "Report every N items": the one progress counter of every tool. It may
// be ticked from several threads at once; the report for the N-th item
// goes out from whichever thread counted it, naming that thread's item.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cancel.h"

namespace ordalis {

class Ticker {
 public:
  struct Options {
    uint64_t step = 1;                     // a report at every multiple of this count
    std::optional<std::string_view> phase;  // sent as "phase" when set
    std::optional<uint64_t> total;          // sent as "total" when set
  };

  // `progress` may be empty: then nothing is reported, counting goes on.
  Ticker(const ProgressCallback& progress, Options options) : progress_(progress), options_(options) {}

  // Counts one item; reports when the new count is a multiple of the step.
  // `current` is the item's name as the OS gives it (bytes; converted to
  // page text only when a report goes out). Answers the new count.
  uint64_t tick(std::string_view current);
  // The same without a "current" in the report.
  uint64_t tick();

  // Sends one report with the given count, whatever the step: for tools
  // that report at their own moments (an opening report, a report before
  // each file).
  void report(uint64_t done, std::optional<std::string_view> current) const;

  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  const ProgressCallback& progress_;
  Options options_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace ordalis
