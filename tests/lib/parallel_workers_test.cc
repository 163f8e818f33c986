// Not a ThreadSanitizer suite: oneTBB's own code is out of its sight, so
// its order of tasks is not seen.
#include "lib/parallel_workers.h"

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace ordalis {
namespace {

size_t threads_of_this_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ParallelWorkers, AllAreMadeAtTheStartAndNoneLater) {
  const size_t before = threads_of_this_process();
  const size_t workers = start_parallel_workers();
  EXPECT_EQ(workers, static_cast<size_t>(tbb::info::default_concurrency()) - 1);
  const size_t started = threads_of_this_process();
  EXPECT_GE(started, before + workers);
  EXPECT_EQ(start_parallel_workers(), workers);
  // Parallel work that keeps every worker busy at once asks for no thread.
  std::atomic<size_t> busy{0};
  tbb::parallel_for(0, 64 * tbb::info::default_concurrency(), [&](int) {
    ++busy;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  EXPECT_EQ(busy.load(), 64u * tbb::info::default_concurrency());
  EXPECT_EQ(threads_of_this_process(), started);
}

}  // namespace
}  // namespace ordalis
