#pragma once
// Work on many items on all cores while what comes out keeps the items'
// order: for tools that read many files (search, checksums, comparison)
// whose results and ordered progress must read as if one thread had done
// them one after another.
//
// Threads that have nothing to do sleep (no spinning): a run that waits on
// one big file leaves the other cores to the rest of the machine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ordalis {

namespace ordered_detail {
class Run;
}

// What an item's steps can learn of the run while the item is in flight.
class InFlight {
 public:
  // The item has come to the head of the order: its `head` step has run
  // (or is running) and, unless that step stopped the run, its result is
  // the next one taken.
  bool announced() const;
  // The run has stopped: no result of this item will be taken, so its
  // work may end early.
  bool abandoned() const;
  // Runs piece(0) .. piece(count - 1) on the run's idle workers and on the
  // calling thread, and returns when all have run: one big item need not
  // keep one core busy while the others wait for it. Pieces must not call
  // fan_out themselves.
  void fan_out(size_t count, const std::function<void(size_t)>& piece) const;

 private:
  friend class ordered_detail::Run;
  InFlight(ordered_detail::Run* run, uint64_t seq) : run_(run), seq_(seq) {}
  ordered_detail::Run* run_;
  uint64_t seq_;
};

namespace ordered_detail {

// The typed side of a run: the items and their results by sequence number.
struct Stages {
  virtual ~Stages() = default;
  // Serial, in order; false at the end.
  virtual bool pull(uint64_t seq) = 0;
  // In parallel, once per pulled item.
  virtual void work(uint64_t seq, InFlight& item) = 0;
  // On the calling thread, in order, once the item is pulled and before
  // its result is awaited; false stops the run.
  virtual bool head(uint64_t seq, InFlight& item) = 0;
  // On the calling thread, in order, with the item's result; false stops.
  virtual bool take(uint64_t seq, InFlight& item) = 0;
};

// Runs `stages` with at most `window` items in flight, on the cores this
// process may use.
void run_ordered(size_t window, Stages& stages);

// Four items per usable core.
size_t default_window();

template <class F, class... A>
decltype(auto) call(F& f, InFlight& item, A&&... args) {
  if constexpr (std::is_invocable_v<F&, A..., InFlight&>) {
    return f(std::forward<A>(args)..., item);
  } else {
    return f(std::forward<A>(args)...);
  }
}

}  // namespace ordered_detail

// Pulls items from `next` (called on one thread at a time, in order; it
// answers std::nullopt at the end), runs `work(item)` on them in parallel,
// and hands each item with its result to `take(item, result)` strictly in
// the order `next` produced them, one call at a time, on the calling
// thread. Before an item's result is awaited, `head(item)` runs for it on
// the calling thread, also in order: the moment to say the item is being
// done. `head` or `take` answers false to stop: no further item is pulled
// and no later result is taken (work already started finishes, or ends
// early when it looks at InFlight::abandoned(), and is dropped). At most
// `window` items are in flight (0: four per core), so memory stays bounded
// whatever the input's length.
//
//   Next: std::optional<In>()     Head: bool(In&, InFlight&)
//   Work: Out(In&[, InFlight&])   Take: bool(In&&, Out&&[, InFlight&])
template <class In, class Out, class Next, class Head, class Work, class Take>
void ordered_parallel(size_t window, Next&& next, Head&& head, Work&& work, Take&& take) {
  struct Slot {
    std::optional<In> item;
    std::optional<Out> out;
  };
  struct Typed final : ordered_detail::Stages {
    Next& next;
    Head& head_step;
    Work& work_step;
    Take& take_step;
    std::vector<std::unique_ptr<Slot>> slots;
    Typed(Next& n, Head& h, Work& w, Take& t, size_t window)
        : next(n), head_step(h), work_step(w), take_step(t), slots(window) {}
    Slot& at(uint64_t seq) { return *slots[seq % slots.size()]; }
    bool pull(uint64_t seq) override {
      std::optional<In> item = next();
      if (!item) return false;
      auto& slot = slots[seq % slots.size()];
      if (!slot) slot = std::make_unique<Slot>();
      slot->item.emplace(std::move(*item));
      return true;
    }
    void work(uint64_t seq, InFlight& f) override {
      Slot& s = at(seq);
      s.out.emplace(ordered_detail::call(work_step, f, *s.item));
    }
    bool head(uint64_t seq, InFlight& f) override { return head_step(*at(seq).item, f); }
    bool take(uint64_t seq, InFlight& f) override {
      Slot& s = at(seq);
      const bool go_on = ordered_detail::call(take_step, f, std::move(*s.item), std::move(*s.out));
      s.item.reset();
      s.out.reset();
      return go_on;
    }
  };
  if (window == 0) window = ordered_detail::default_window();
  Typed typed(next, head, work, take, window);
  ordered_detail::run_ordered(window, typed);
}

template <class In, class Out, class Next, class Work, class Take>
void ordered_parallel(size_t window, Next&& next, Work&& work, Take&& take) {
  auto no_head = [](In&, InFlight&) { return true; };
  ordered_parallel<In, Out>(window, next, no_head, work, take);
}

}  // namespace ordalis
