// ctest-labels: tsan
#include "base/ticker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ordalis {
namespace {

// A report at every multiple of the step and nowhere else, whether the
// step is a power of two (told by a mask) or not; the name is made only
// for the items reported.
TEST(Ticker, ReportsAtEveryMultipleOfTheStep) {
  for (const uint64_t step : {1, 2, 3, 64, 100, 256, 512}) {
    SCOPED_TRACE(step);
    std::vector<uint64_t> done;
    std::vector<std::string> names;
    const ProgressCallback progress = [&](const Progress& p) {
      done.push_back(p.done);
      names.push_back(p.current.value_or("-"));
      EXPECT_EQ(p.phase, std::optional<std::string_view>("scan"));
    };
    Ticker ticker(progress, {.step = step, .phase = "scan"});
    size_t names_made = 0;
    for (uint64_t i = 1; i <= 1100; ++i) {
      const std::string name = fmt::format("n{}", i);
      if (i % 2 == 0) {
        EXPECT_EQ(ticker.tick(name), i);
      } else {
        EXPECT_EQ(ticker.tick_with([&] {
          ++names_made;
          return name;
        }),
                  i);
      }
    }
    std::vector<uint64_t> expected;
    std::vector<std::string> expected_names;
    for (uint64_t n = step; n <= 1100; n += step) {
      expected.push_back(n);
      expected_names.push_back(fmt::format("n{}", n));
      if (n % 2 == 1) --names_made;
    }
    EXPECT_EQ(done, expected);
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(names_made, 0u);
    EXPECT_EQ(ticker.count(), 1100u);
  }
}

// Ticked from many threads, with a listener that holds some reports up:
// every count still arrives once, in rising order, whatever the step.
TEST(Ticker, InOrderReportsArriveOnceEachAndRising) {
  for (const uint64_t step : {1, 3, 64}) {
    SCOPED_TRACE(step);
    std::mutex mutex;
    std::vector<uint64_t> arrived;
    const ProgressCallback progress = [&](const Progress& p) {
      if (p.done / step % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard lock(mutex);
      arrived.push_back(p.done);
    };
    Ticker ticker(progress, {.step = step, .in_order = true});
    constexpr int kThreads = 8, kTicks = 500;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        for (int k = 0; k < kTicks; ++k) ticker.tick("x");
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<uint64_t> expected;
    for (uint64_t n = step; n <= kThreads * kTicks; n += step) expected.push_back(n);
    EXPECT_EQ(arrived, expected);
  }
}

}  // namespace
}  // namespace ordalis
