// The task pool and the blocking pool, on standalone Asio.

#include "pools.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace tarvo::app {
namespace {

thread_local bool t_on_blocking_thread = false;

}  // namespace

struct Pools::Impl {
  Impl(std::size_t tasks, std::size_t blocking)
      : task_pool(tasks), blocking_pool(std::make_unique<asio::thread_pool>(blocking)) {}

  asio::thread_pool task_pool;
  std::unique_ptr<asio::thread_pool> blocking_pool;
  std::mutex blocking_mutex;  // guards blocking_pool against its early release after stop()
  std::atomic<bool> stopped{false};
};

Pools::Pools(std::size_t task_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(task_threads, 1), std::max<std::size_t>(blocking_threads, 1))) {}

Pools::~Pools() {
  if (!impl_->stopped) {
    // Tasks first: they hand steps to the blocking pool, which must still take them.
    impl_->task_pool.join();
    impl_->blocking_pool->join();
    return;
  }
  // Stopped: let the started steps finish, then release the ones that never started, so that
  // the tasks waiting for them wake up and can finish too.
  impl_->blocking_pool->join();
  std::unique_ptr<asio::thread_pool> released;
  {
    std::lock_guard lock(impl_->blocking_mutex);
    released = std::move(impl_->blocking_pool);
  }
  released.reset();
  impl_->task_pool.join();
}

void Pools::post_task(Job job) { asio::post(impl_->task_pool, std::move(job)); }

void Pools::post_blocking(Job job) {
  std::unique_lock lock(impl_->blocking_mutex);
  if (!impl_->blocking_pool) {
    lock.unlock();
    return;  // released after stop(): the job is dropped here
  }
  asio::post(*impl_->blocking_pool, [job = std::move(job)]() mutable {
    t_on_blocking_thread = true;
    job();
    t_on_blocking_thread = false;
  });
}

void Pools::stop() {
  impl_->stopped = true;
  impl_->task_pool.stop();
  impl_->blocking_pool->stop();
}

bool Pools::on_blocking_thread() { return t_on_blocking_thread; }

}  // namespace tarvo::app
