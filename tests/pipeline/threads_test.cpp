// The parallel-for of the platform layer and the thread count of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "common/bcc_parallel.h"
#include "platform/platform.h"

namespace {

TEST(ParallelFor, RunsEveryItemOnceOnAtMostTheWorkersAsked) {
  for (uint32_t workers : {1u, 2u, 3u, 8u, 100u}) {
    for (uint32_t count : {0u, 1u, 5u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<uint32_t> highest{0};
      struct Context {
        std::vector<std::atomic<int>>* runs;
        std::atomic<uint32_t>* highest;
      } context{&runs, &highest};
      // The callback captures nothing, so its state travels through the untyped context pointer,
      // together with the item index and the worker index.
      const uint32_t used = PlatformParallelFor(
          count, workers,
          [](void* c, uint32_t i, uint32_t w) {
            auto* ctx = static_cast<Context*>(c);
            ++(*ctx->runs)[i];
            uint32_t h = ctx->highest->load();
            // Keeps the maximum without a lock: a failed exchange reloads h, and the loop ends
            // once h is at least w.
            while (w > h && !ctx->highest->compare_exchange_weak(h, w)) {
            }
          },
          &context);
      EXPECT_LE(used, workers);
      EXPECT_LE(used, count == 0 ? 0u : count);
      // Worker indices must lie below the number of workers used. With no items nothing runs,
      // highest stays 0 and the bound becomes 1.
      EXPECT_LT(highest.load(), used == 0 ? 1u : used);
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i << " of " << count;
    }
  }
}

TEST(ThreadCount, SetValueThenEnvironmentThenProcessors) {
  EXPECT_GE(PlatformProcessorCount(), 1u);
  ::unsetenv("DADUVARA_THREADS");
  BccSetThreadCount(0);
  const uint32_t automatic = BccThreadCount();
  EXPECT_GE(automatic, 1u);
  EXPECT_LE(automatic, 8u);
  ::setenv("DADUVARA_THREADS", "3", 1);
  // The new value takes effect without a reset, so the environment must be read again after the
  // earlier call.
  EXPECT_EQ(BccThreadCount(), 3u);
  BccSetThreadCount(5);
  EXPECT_EQ(BccThreadCount(), 5u);
  BccSetThreadCount(1000);
  // A set count above the limit is cut down to it, not refused.
  EXPECT_EQ(BccThreadCount(), kBccMaxThreads);
  BccSetThreadCount(0);
  ::setenv("DADUVARA_THREADS", "lots", 1);
  // Text that is not a number counts as if the variable were not set.
  EXPECT_EQ(BccThreadCount(), automatic);
  ::unsetenv("DADUVARA_THREADS");
}

// A result of 0 means no usable count. Unlike a set count, 65 is refused here and not lowered to
// 64.
TEST(ThreadCount, ParsesOnlyPlainNumbersInRange) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"1", 1}, {"8", 8},  {"64", 64}, {"007", 7}, {"0", 0},          {"65", 0},
               {"", 0},  {"-2", 0}, {"4 ", 0},  {"2x", 0},  {"99999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(BccParseThreadCount(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(BccParseThreadCount(nullptr), 0u);
}

}  // namespace
