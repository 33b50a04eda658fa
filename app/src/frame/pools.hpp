#pragma once
// The thread pools of the command layer: the task pool runs the asynchronous commands, the
// blocking pool runs their file, git, credential-store, dialog and loopback work, so that a
// long wait never occupies the threads that start new commands. The ordered lane is one thread
// that runs its jobs one at a time in the order posted: the window's commands, which the page
// expects answered in the order it asked, without taking the window's thread.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvo::app {

class Pools {
 public:
  using Job = std::move_only_function<void()>;

  static constexpr std::size_t kDefaultTaskThreads = 8;
  static constexpr std::size_t kDefaultBlockingThreads = 16;

  Pools(std::size_t task_threads = kDefaultTaskThreads, std::size_t blocking_threads = kDefaultBlockingThreads);
  // Waits for every started and queued job to finish: a started step always runs to its end.
  // After stop(), waits only for the jobs that have started.
  ~Pools();
  Pools(const Pools&) = delete;
  Pools& operator=(const Pools&) = delete;

  void post_task(Job job);
  void post_blocking(Job job);
  // Runs after every job posted here before it, on the lane's one thread.
  void post_in_order(Job job);

  // Runs one blocking step on the blocking pool and waits for its single result. A step that
  // has started always runs to its end. Called from a blocking-pool thread, the step runs in
  // place, so nested steps cannot exhaust the pool.
  template <typename Step>
  std::invoke_result_t<Step&> run_blocking(Step step);

  // For the end of the process, when no answer is awaited any more: jobs that have not started
  // are dropped (a task waiting for a dropped step sees a broken promise), started ones finish.
  void stop();

  static bool on_blocking_thread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <typename Step>
std::invoke_result_t<Step&> Pools::run_blocking(Step step) {
  using R = std::invoke_result_t<Step&>;
  if (on_blocking_thread()) return step();
  std::packaged_task<R()> task(std::move(step));
  std::future<R> result = task.get_future();
  post_blocking([task = std::move(task)]() mutable { task(); });
  return result.get();
}

}  // namespace tarvo::app
