// The task and blocking pools: steps run off the task threads, each exactly once, and the pools
// end cleanly both when drained and when stopped.

#include "frame/pools.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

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

// The lane runs its jobs one at a time, oldest first, off the posting thread, while a job of the
// lane may post tasks and wait for blocking steps; destruction waits for the whole lane first.
TEST(Pools, TheOrderedLaneRunsOneJobAtATimeInTheOrderPosted) {
  std::vector<int> order;
  std::atomic<int> at_once{0}, most{0};
  std::atomic<int> tasks_done{0};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> off_caller{true};
  {
    Pools pools(4, 2);
    for (int i = 0; i < 40; ++i) {
      pools.post_in_order([&, i] {
        const int now = ++at_once;
        most = std::max(most.load(), now);
        if (std::this_thread::get_id() == caller) off_caller = false;
        std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 500 : 50));
        order.push_back(pools.run_blocking([i] { return i; }));
        pools.post_task([&] { ++tasks_done; });
        --at_once;
      });
    }
  }
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most, 1);
  EXPECT_TRUE(off_caller);
  EXPECT_EQ(tasks_done, 40);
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
