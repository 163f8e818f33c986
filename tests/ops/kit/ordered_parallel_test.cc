// ctest-labels: tsan
#include "ops/kit/ordered_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ordalis {
namespace {

// Work that finishes out of order still comes out in the order pulled,
// one call of `take` at a time.
TEST(OrderedParallel, ResultsComeOutInTheOrderPulled) {
  size_t next = 0;
  std::atomic<int> inside_take{0};
  std::vector<size_t> taken;
  ordered_parallel<size_t, size_t>(
      16, [&]() -> std::optional<size_t> { return next < 500 ? std::optional<size_t>(next++) : std::nullopt; },
      [](size_t& i) {
        // Early items take longest.
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        return i * i;
      },
      [&](size_t&& i, size_t&& sq) {
        EXPECT_EQ(inside_take.fetch_add(1), 0);
        EXPECT_EQ(sq, i * i);
        taken.push_back(i);
        inside_take.fetch_sub(1);
        return true;
      });
  ASSERT_EQ(taken.size(), 500u);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
}

TEST(OrderedParallel, TakeCanStopTheRun) {
  size_t pulled = 0;
  std::vector<int> taken;
  ordered_parallel<int, int>(
      8, [&]() -> std::optional<int> { return static_cast<int>(pulled++); }, [](int& i) { return i; },
      [&](int&& i, int&&) {
        taken.push_back(i);
        return taken.size() < 10;
      });
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // At most the window's worth pulled past the stop.
  EXPECT_LE(pulled, 10u + 8u + 1u);
}

// Each item's head comes once the items before it are taken and before
// its own take; a head that stops the run leaves its item untaken, and
// work still in flight learns that it is abandoned.
TEST(OrderedParallel, HeadsAndTakesAlternateInOrderAndAHeadCanStop) {
  size_t next = 0;
  std::mutex mutex;
  std::vector<std::string> steps;
  std::atomic<bool> unannounced_take{false};
  ordered_parallel<size_t, size_t>(
      32, [&]() -> std::optional<size_t> { return next < 1000 ? std::optional<size_t>(next++) : std::nullopt; },
      [&](size_t& i, InFlight&) {
        if (i == 40) return false;
        std::lock_guard lock(mutex);
        steps.push_back("h" + std::to_string(i));
        return true;
      },
      [](size_t& i, InFlight& item) {
        // Items past the stop wait until they are let go.
        while (i > 40 && !item.abandoned()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return i;
      },
      [&](size_t&& i, size_t&&, InFlight& item) {
        if (!item.announced()) unannounced_take = true;
        std::lock_guard lock(mutex);
        steps.push_back("t" + std::to_string(i));
        return true;
      });
  std::vector<std::string> want;
  for (size_t i = 0; i < 40; ++i) {
    want.push_back("h" + std::to_string(i));
    want.push_back("t" + std::to_string(i));
  }
  EXPECT_EQ(steps, want);
  EXPECT_FALSE(unannounced_take);
}

// One item's pieces run once each, on whichever workers are free; a piece
// that throws ends the run with its exception, as work that throws does.
TEST(OrderedParallel, FanOutRunsEveryPieceOnceAndPassesOnFaults) {
  for (const bool faulty : {false, true}) {
    size_t next = 0;
    std::vector<std::atomic<int>> runs(257);
    const auto run = [&] {
      ordered_parallel<size_t, int>(
          8, [&]() -> std::optional<size_t> { return next < 20 ? std::optional<size_t>(next++) : std::nullopt; },
          [&](size_t& i, InFlight& item) {
            if (i == 3) {
              item.fan_out(runs.size(), [&](size_t piece) {
                runs[piece].fetch_add(1);
                if (faulty && piece == 100) throw std::runtime_error("piece");
              });
            }
            return 0;
          },
          [](size_t&&, int&&) { return true; });
    };
    if (faulty) {
      EXPECT_THROW(run(), std::runtime_error);
    } else {
      run();
    }
    for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
  }
  EXPECT_THROW((ordered_parallel<int, int>(
                   4, [n = 0]() mutable -> std::optional<int> { return n++; },
                   [](int& i) -> int { return i == 50 ? throw std::runtime_error("work") : i; },
                   [](int&&, int&&) { return true; })),
               std::runtime_error);
}

}  // namespace
}  // namespace ordalis
