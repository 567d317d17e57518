/*
 * Checks parallel_batches for item counts from zero to over ten thousand: every index in [0,
 * count) is visited exactly once, and the thread number passed in stays below
 * most_parallel_threads. An exception thrown in any batch must reach the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/parallel.h"

using namespace tavelo;

TEST(Parallel, EveryItemOnceWithThreadNumbersInRange) {
    for (std::size_t count : {0, 1, 15, 17, 1000, 10'007}) {
        // The counters are atomic because batches on different threads write at once, and any
        // overlap between batches would show up as a count of 2.
        std::vector<std::atomic<int>> seen(count);
        std::atomic<bool> thread_in_range{true};
        parallel_batches(count, 10, [&](std::size_t thread, std::size_t first, std::size_t last) {
            if (thread >= most_parallel_threads) thread_in_range = false;
            for (std::size_t i = first; i < last; ++i) ++seen[i];
        });
        EXPECT_TRUE(thread_in_range) << count;
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " item " << i;
    }
}

TEST(Parallel, AnExceptionReachesTheCaller) {
    auto throwing = [] {
        parallel_batches(5000, 10, [](std::size_t, std::size_t first, std::size_t) {
            if (first >= 2000) throw std::runtime_error("item failed");
        });
    };
    EXPECT_THROW(throwing(), std::runtime_error);
}
