// The task and blocking pools: steps run off the task threads, each exactly once, and the pools
// end cleanly both when drained and when stopped.

#include "pools.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

std::size_t process_threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A process that runs one request should not start two dozen threads; but a job must never
// wait for a thread the pool could still start (jobs that wait for each other would hang).
TEST(Pools, ThreadsStartWhenWorkNeedsThemUpToTheLimit) {
  const std::size_t before = process_threads();
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  std::atomic<bool> release{false};
  {
    Pools pools(3, 4);
    EXPECT_EQ(process_threads(), before);
    pools.run_blocking([] { return 0; });
    EXPECT_EQ(process_threads(), before + 1);
    for (int i = 0; i < 6; ++i) {
      pools.post_blocking([&] {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        within(5s, [&] { return release.load(); });
        --running;
        ++done;
      });
    }
    ASSERT_TRUE(within(5s, [&] { return running.load() == 4; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(running, 4);
    EXPECT_EQ(process_threads(), before + 4);
    release = true;
  }
  EXPECT_EQ(done, 6);
  EXPECT_EQ(peak, 4);
  EXPECT_EQ(process_threads(), before);
}

TEST(Pools, BlockingStepsRunOnTheBlockingPoolAndHandBackTheirResult) {
  Pools pools(2, 2);
  std::promise<std::pair<bool, bool>> seen;
  pools.post_task([&] {
    bool outer = pools.run_blocking([&] {
      // A step started from a step runs in place instead of waiting for a free thread.
      return pools.run_blocking([] { return Pools::on_blocking_thread(); });
    });
    seen.set_value({outer, Pools::on_blocking_thread()});
  });
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(true, false));

  EXPECT_THROW(pools.run_blocking([]() -> int { throw std::runtime_error("step failed"); }), std::runtime_error);
  EXPECT_EQ(pools.run_blocking([] { return 42; }), 42);
}

TEST(Pools, DestructionWaitsForEveryQueuedJob) {
  std::atomic<int> done{0};
  {
    Pools pools(2, 1);
    for (int i = 0; i < 50; ++i) {
      pools.post_task([&] {
        pools.run_blocking([&] {
          std::this_thread::sleep_for(100us);
          return 0;
        });
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 50);
}

TEST(Pools, StopLetsStartedStepsFinishAndDropsTheRest) {
  std::atomic<bool> started_finished{false};
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> waiter_woke_broken{false};
  std::atomic<bool> waiter_posting{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    Pools pools(1, 1);
    std::promise<void> running;
    pools.post_blocking([&, released] {
      running.set_value();
      released.wait();
      started_finished = true;
    });
    running.get_future().wait();
    pools.post_task([&] {
      waiter_posting = true;
      try {
        pools.run_blocking([&] {
          queued_ran = true;
          return 0;
        });
      } catch (const std::future_error&) {
        waiter_woke_broken = true;
      }
    });
    while (!waiter_posting) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    pools.stop();
    release.set_value();
  }
  EXPECT_TRUE(started_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(waiter_woke_broken);
}

}  // namespace
}  // namespace tarvo::app
