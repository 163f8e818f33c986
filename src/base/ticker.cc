#include "base/ticker.h"

#include "base/text.h"

namespace ordalis {

void Ticker::report(uint64_t done, std::optional<std::string_view> current) const {
  if (!progress_) return;
  Progress p{done, options_.total, std::nullopt, options_.phase};
  if (current) p.current = lossy_utf8(*current);
  progress_(p);
}

}  // namespace ordalis
