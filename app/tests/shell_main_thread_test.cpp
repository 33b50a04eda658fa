// Work handed to the main loop's thread runs there, and only there.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "shell/main_thread.hpp"

namespace tarvo::app::shell {
namespace {

TEST(ShellMainThread, RunsAtOnceOnTheLoopsThread) {
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  bool ran = false;
  on_main_thread([&] { ran = true; });
  EXPECT_TRUE(ran);
  g_main_context_release(main);
}

TEST(ShellMainThread, WorkFromAnotherThreadWaitsForTheLoop) {
  // Also when the loop is not running (before it starts, after it has ended), the job
  // does not run on the worker that asked.
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<int> runs = 0;
  std::atomic<bool> on_main = false;
  std::thread worker([&] {
    on_main_thread([&] {
      on_main = std::this_thread::get_id() == main_id;
      ++runs;
    });
  });
  worker.join();
  EXPECT_EQ(runs, 0);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(on_main);
}

}  // namespace
}  // namespace tarvo::app::shell
