#include "platform/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ordalis::platform {
namespace {

TEST(Process, RunsOnAThreadWithTheStackAskedForAndWaits) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  size_t stack = 0;
  ASSERT_EQ(run_with_stack(kStack,
                           [&] {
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

// A child whose name holds the characters that delimit the kernel's record
// of it, asked its age a known while after it began.
TEST(Process, AgeCountsFromTheStartWhateverTheName) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "a) 1 (2) b c", 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double age = process_age_ms();
    _exit(write(pipe_fds[1], &age, sizeof age) == sizeof age ? 0 : 1);
  }
  double age = -2;
  EXPECT_EQ(read(pipe_fds[0], &age, sizeof age), static_cast<ssize_t>(sizeof age));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  // The kernel keeps the start to a clock tick (10 ms); a loaded machine
  // may let the child sleep long.
  EXPECT_GE(age, 290);
  EXPECT_LT(age, 10'000);
}

}  // namespace
}  // namespace ordalis::platform
