#pragma once
// Work split over a few threads, for loops whose items are independent of each other.

#include <cstddef>
#include <functional>

namespace tavelo {

inline constexpr std::size_t most_parallel_threads = 8;

// Calls `work(thread, first, last)` on consecutive batches of [0, count) from up to most_parallel_threads
// threads, the caller's among them, and returns when every item is done; `thread` numbers the threads
// from 0, so a caller can keep state per thread in an array. A loop with fewer than `items_per_thread`
// items for each thread runs on fewer threads, a small one on the caller's alone. An exception thrown by
// `work` stops the handing out of batches and is thrown again to the caller once every thread is done.
void parallel_batches(std::size_t count, std::size_t items_per_thread,
                      const std::function<void(std::size_t thread, std::size_t first, std::size_t last)>& work);

}  // namespace tavelo
