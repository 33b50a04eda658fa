#pragma once
// Spreading the per-document work of one search over a few threads (internal to the search
// module).

#include <cstddef>
#include <utility>

#include "base/parallel.hpp"

namespace tarvo::core::detail {

inline constexpr ParallelLimits kSearchThreads{.max_threads = 8, .items_per_thread = 64};

// run_in_parallel with the search's limits.
template <typename Work, typename Beside>
void run_in_parallel(std::size_t count, Work&& work, Beside&& beside) {
  core::run_in_parallel(count, kSearchThreads, std::forward<Work>(work), std::forward<Beside>(beside));
}

// run_in_parallel_with_workers with the search's limits.
template <typename MakeWorker, typename Beside>
void run_in_parallel_with_workers(std::size_t count, MakeWorker&& make_worker, Beside&& beside) {
  core::run_in_parallel_with_workers(count, kSearchThreads, std::forward<MakeWorker>(make_worker),
                                     std::forward<Beside>(beside));
}

}  // namespace tarvo::core::detail
