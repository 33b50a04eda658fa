#pragma once
// Spreading the per-item work of one call over a few threads. The threads live only for the
// call, share nothing but an index counter (and the first failure), and each index is handled
// at most once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::core {

struct ParallelLimits {
  std::size_t max_threads;       // the calling thread included
  std::size_t items_per_thread;  // below this many items a further thread costs more than it saves
};

// Calls work(i) once for each i in [0, count) and beside() once. beside() runs on the calling
// thread while helper threads start on the items; then the calling thread drains what is left
// and joins them. A helper that cannot be started leaves its share to the others. An exception
// thrown by work(i) on a helper stops the remaining items and is rethrown here once every
// helper is joined, so it never ends the process.
//
// With workers: each thread that takes items first makes its own worker by make_worker() and
// hands it every item it takes (worker(i)), so that what the work reuses from item to item (a
// read buffer, an open folder) belongs to one thread and lives only for the call.
template <typename MakeWorker, typename Beside>
void run_in_parallel_with_workers(std::size_t count, ParallelLimits limits, MakeWorker&& make_worker,
                                  Beside&& beside) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    auto worker = make_worker();
    for (; i < count; i = next.fetch_add(1, std::memory_order_relaxed)) worker(i);
  };
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto helper = [&] {
    try {
      drain();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(count, std::memory_order_relaxed);
    }
  };
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t wanted = std::min({cores, limits.max_threads, count / limits.items_per_thread + 1});
  const std::size_t helpers = wanted > 0 ? wanted - 1 : 0;
  std::vector<std::jthread> threads;
  try {
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(helper);
  } catch (const std::system_error&) {
    // Fewer helpers; the calling thread drains what they would have taken.
  }
  beside();
  drain();
  threads.clear();  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

template <typename Work, typename Beside>
void run_in_parallel(std::size_t count, ParallelLimits limits, Work&& work, Beside&& beside) {
  run_in_parallel_with_workers(
      count, limits, [&] { return [&](std::size_t i) { work(i); }; }, std::forward<Beside>(beside));
}

}  // namespace tarvo::core
