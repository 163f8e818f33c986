// ctest-labels: tsan
#include "platform/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ordalis::platform {
namespace {

std::atomic<int> g_released{0};

struct Counted {
  int uses = 0;
  ~Counted() { ++g_released; }
};

TEST(ThreadCache, EachThreadKeepsItsOwnUntilItEnds) {
  Counted* first = nullptr;
  Counted* other = nullptr;
  std::thread t([&] {
    first = &thread_cache<Counted>();
    ++thread_cache<Counted>().uses;
    ++thread_cache<Counted>().uses;
    EXPECT_EQ(thread_cache<Counted>().uses, 2);
    EXPECT_EQ(&thread_cache<Counted>(), first);
    std::thread([&] {
      other = &thread_cache<Counted>();
      EXPECT_EQ(other->uses, 0);
    }).join();
    EXPECT_EQ(g_released.load(), 1);
  });
  t.join();
  EXPECT_NE(first, other);
  EXPECT_EQ(g_released.load(), 2);
}

}  // namespace
}  // namespace ordalis::platform
