// The task pool and the blocking pool. Their threads start when work arrives and no thread is
// free, up to each pool's limit: most processes (one tarvo-invoke request, a window that reads
// one page) need one or two, and every thread that exists makes each later page fault of the
// process dearer (the kernel must shoot down the TLB entries of every core it ran on).

#include "frame/pools.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvo::app {
namespace {

thread_local bool t_on_blocking_thread = false;

// A pool of at most `limit` threads that each take the oldest queued job. A job never waits
// while the pool could still start a thread for it.
class OnDemandPool {
 public:
  OnDemandPool(std::size_t limit, bool blocking) : limit_(limit), blocking_(blocking) {}
  ~OnDemandPool() { join(); }
  OnDemandPool(const OnDemandPool&) = delete;
  OnDemandPool& operator=(const OnDemandPool&) = delete;

  void post(Pools::Job job) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      return;  // dropped: whoever waits for it sees a broken promise when `job` ends here
    }
    queue_.push_back(std::move(job));
    if (queue_.size() > free_ && alive_ < limit_) {
      try {
        threads_.emplace_back([this] { work(); });
        ++free_;
        ++alive_;
      } catch (const std::system_error&) {
        // No new thread now: a running one takes the job when it is done, unless there is none.
        if (alive_ == 0) {
          queue_.pop_back();
          throw;
        }
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

  // Queued jobs are dropped, running ones finish; no job starts after this.
  void stop() {
    std::deque<Pools::Job> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    // `dropped` ends here, outside the lock: ending a job may wake a thread that posts again.
  }

  // Waits until every queued job has run (or, after stop(), every running one) and the threads
  // have ended. Jobs that running jobs post meanwhile run too.
  void join() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    wake_.notify_all();
    while (!threads_.empty()) {
      std::thread thread = std::move(threads_.back());
      threads_.pop_back();
      lock.unlock();
      thread.join();
      lock.lock();
    }
  }

 private:
  void work() {
    t_on_blocking_thread = blocking_;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || stopped_ || draining_; });
      if (queue_.empty() || stopped_) break;
      Pools::Job job = std::move(queue_.front());
      queue_.pop_front();
      --free_;
      lock.unlock();
      job();
      job = nullptr;  // its captures end before the thread counts as free again
      lock.lock();
      ++free_;
    }
    --free_;
    --alive_;
  }

  const std::size_t limit_;
  const bool blocking_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pools::Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t free_ = 0;   // started threads not running a job
  std::size_t alive_ = 0;  // started threads that have not ended (threads_ also holds ended ones until joined)
  bool stopped_ = false;
  bool draining_ = false;
};

}  // namespace

struct Pools::Impl {
  Impl(std::size_t tasks, std::size_t blocking)
      : blocking_pool(blocking, true), task_pool(tasks, false), ordered_lane(1, false) {}

  // Declared in this order so that the lane, whose jobs post tasks, ends first, then the task
  // pool, whose jobs post to the blocking pool.
  OnDemandPool blocking_pool;
  OnDemandPool task_pool;
  OnDemandPool ordered_lane;  // one thread: its jobs run one at a time, oldest first
};

Pools::Pools(std::size_t task_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(task_threads, 1), std::max<std::size_t>(blocking_threads, 1))) {}

Pools::~Pools() {
  impl_->ordered_lane.join();
  // Tasks first: they hand steps to the blocking pool, which must still take them. After stop()
  // the blocking pool drops what a task still posts, so that task ends too.
  impl_->task_pool.join();
  impl_->blocking_pool.join();
}

void Pools::post_task(Job job) { impl_->task_pool.post(std::move(job)); }

void Pools::post_blocking(Job job) { impl_->blocking_pool.post(std::move(job)); }

void Pools::post_in_order(Job job) { impl_->ordered_lane.post(std::move(job)); }

void Pools::stop() {
  impl_->ordered_lane.stop();
  impl_->task_pool.stop();
  impl_->blocking_pool.stop();
}

bool Pools::on_blocking_thread() { return t_on_blocking_thread; }

}  // namespace tarvo::app
