#pragma once
// "Report every N items": the one progress counter of every tool. It may
// be ticked from several threads at once; the report for the N-th item
// goes out from whichever thread counted it, naming that thread's item,
// so reports may overtake each other unless they are asked to keep order.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cancel.h"

namespace ordalis {

class Ticker {
 public:
  struct Options {
    uint64_t step = 1;                      // a report at every multiple of this count
    std::optional<std::string_view> phase;  // sent as "phase" when set
    std::optional<uint64_t> total;          // sent as "total" when set
    // Reports go out one at a time, each count once and in rising order:
    // a thread that finds another reporting leaves its count to that one,
    // which sends it after its own, naming its own item.
    bool in_order = false;
  };

  // `progress` may be empty: then nothing is reported, counting goes on.
  Ticker(const ProgressCallback& progress, Options options)
      : progress_(progress), options_(options), mask_(mask_for(options.step)) {}

  // Counts one item; reports when the new count is a multiple of the step.
  // `current` is the item's name as the OS gives it (bytes; converted to
  // page text only when a report goes out). Answers the new count.
  // Inline: most items are not reported, and for them this is one add and
  // one test.
  uint64_t tick(std::string_view current) {
    const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (due(n)) [[unlikely]]
      report_due(n, current);
    return n;
  }
  // The same with the name made only for a report: `current_of()` answers
  // the name (anything a string_view is made of) and runs for the
  // reported items alone, so an item that is not reported costs no name.
  template <class CurrentOf>
  uint64_t tick_with(const CurrentOf& current_of) {
    const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (due(n)) [[unlikely]]
      report_due(n, std::string_view(current_of()));
    return n;
  }
  // The same without a "current" in the report.
  uint64_t tick() {
    const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (due(n)) [[unlikely]]
      report_due(n, std::nullopt);
    return n;
  }

  // Sends one report with the given count, whatever the step: for tools
  // that report at their own moments (an opening report, a report before
  // each file).
  void report(uint64_t done, std::optional<std::string_view> current) const;

  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint64_t kNoMask = ~uint64_t{0};
  // Every step the tools use is a power of two: a mask then stands for
  // the division.
  static constexpr uint64_t mask_for(uint64_t step) {
    return step != 0 && (step & (step - 1)) == 0 ? step - 1 : kNoMask;
  }
  bool due(uint64_t n) const { return mask_ != kNoMask ? (n & mask_) == 0 : n % options_.step == 0; }
  void report_due(uint64_t n, std::optional<std::string_view> current) {
    if (options_.in_order) {
      report_in_order(n, current);
    } else {
      report(n, current);
    }
  }
  void report_in_order(uint64_t n, std::optional<std::string_view> current);

  const ProgressCallback& progress_;
  Options options_;
  uint64_t mask_;
  // On a cache line of its own (the alignment pads the object behind it
  // too): every worker writes it, and what they read next to it (the
  // step, the callback) would otherwise travel with each write.
  alignas(64) std::atomic<uint64_t> count_{0};
  // For in_order, touched only when a report is due: the highest count
  // due so far, whether a thread is reporting, and (by that thread only)
  // the last count sent.
  alignas(64) std::atomic<uint64_t> due_{0};
  std::atomic<bool> reporting_{false};
  uint64_t sent_ = 0;
};

}  // namespace ordalis
