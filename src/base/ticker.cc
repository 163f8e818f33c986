#include "base/ticker.h"

#include "base/text.h"

namespace ordalis {

uint64_t Ticker::tick(std::string_view current) {
  const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % options_.step == 0) report(n, current);
  return n;
}

uint64_t Ticker::tick() {
  const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % options_.step == 0) report(n, std::nullopt);
  return n;
}

void Ticker::report(uint64_t done, std::optional<std::string_view> current) const {
  if (!progress_) return;
  Progress p{done, options_.total, std::nullopt, options_.phase};
  if (current) p.current = lossy_utf8(*current);
  progress_(p);
}

}  // namespace ordalis
