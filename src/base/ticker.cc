#include "base/ticker.h"

#include "base/text.h"

namespace ordalis {

void Ticker::report(uint64_t done, std::optional<std::string_view> current) const {
  if (!progress_) return;
  Progress p{done, options_.total, std::nullopt, options_.phase};
  if (current) p.current = lossy_utf8(*current);
  progress_(p);
}

void Ticker::report_in_order(uint64_t n, std::optional<std::string_view> current) {
  // Without a lock: a thread that finds the flag taken only raises `due_`
  // and goes back to its work. The one holding the flag looks at `due_`
  // again after letting go, so a count raised while it was sending is
  // sent by it or by the thread that takes the flag next. (Sequentially
  // consistent throughout: the look after letting go must not move ahead
  // of the letting go.)
  uint64_t seen = due_.load();
  while (seen < n && !due_.compare_exchange_weak(seen, n)) {
  }
  while (!reporting_.exchange(true)) {
    for (const uint64_t last = due_.load(); sent_ < last;) {
      sent_ += options_.step;
      report(sent_, current);
    }
    const uint64_t sent = sent_;  // once let go, another thread may write it
    reporting_.store(false);
    if (due_.load() == sent) return;
  }
}

}  // namespace ordalis
