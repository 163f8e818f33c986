#include "platform/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

namespace ordalis::platform {
namespace {

TEST(Process, RunsOnAThreadWithTheStackAskedForAndWaits) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  size_t stack = 0;
  ASSERT_EQ(run_with_stack(kStack, [&] {
              other_thread = !pthread_equal(pthread_self(), caller);
              pthread_attr_t attr;
              pthread_getattr_np(pthread_self(), &attr);
              pthread_attr_getstacksize(&attr, &stack);
              pthread_attr_destroy(&attr);
            }),
            0);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kStack);
  EXPECT_EQ(process_id(), static_cast<int>(getpid()));
}

}  // namespace
}  // namespace ordalis::platform
