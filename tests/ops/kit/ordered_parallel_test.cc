#include "ops/kit/ordered_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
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

}  // namespace
}  // namespace ordalis
