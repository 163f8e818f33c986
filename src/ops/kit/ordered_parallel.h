#pragma once
// Work on many items on all cores while what comes out keeps the items'
// order: for tools that read many files (search, checksums, comparison)
// whose results and ordered progress must read as if one thread had done
// them one after another.

#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>

namespace ordalis {

// Pulls items from `next` (called on one thread at a time, in order; it
// answers std::nullopt at the end), runs `work(item)` on them in parallel,
// and hands each item with its result to `take(item, result)` strictly in
// the order `next` produced them, one call at a time. `take` answers false
// to stop: no further item is pulled and no later result is taken (work
// already started finishes and is dropped). At most `window` items are in
// flight, so memory stays bounded whatever the input's length.
//
//   Next: std::optional<In>()      Work: Out(In&)      Take: bool(In&&, Out&&)
template <class In, class Out, class Next, class Work, class Take>
void ordered_parallel(size_t window, Next&& next, Work&& work, Take&& take) {
  struct Slot {
    In item;
    Out out;
  };
  std::atomic<bool> stopped{false};
  if (window == 0) window = 4 * std::max(1u, std::thread::hardware_concurrency());
  tbb::parallel_pipeline(
      window,
      tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& fc) -> Slot* {
                                      if (stopped.load(std::memory_order_relaxed)) {
                                        fc.stop();
                                        return nullptr;
                                      }
                                      std::optional<In> item = next();
                                      if (!item) {
                                        fc.stop();
                                        return nullptr;
                                      }
                                      return new Slot{std::move(*item), Out{}};
                                    }) &
          tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::parallel,
                                         [&](Slot* slot) {
                                           if (!stopped.load(std::memory_order_relaxed)) slot->out = work(slot->item);
                                           return slot;
                                         }) &
          tbb::make_filter<Slot*, void>(tbb::filter_mode::serial_in_order, [&](Slot* slot) {
            if (!stopped.load(std::memory_order_relaxed) && !take(std::move(slot->item), std::move(slot->out))) {
              stopped.store(true, std::memory_order_relaxed);
            }
            delete slot;
          }));
}

}  // namespace ordalis
