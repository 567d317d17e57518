/*
 * Splits index ranges over threads: parallel_batches picks a thread count and lets each thread
 * claim batches of 16 indices from one atomic counter until the range runs out, and run_on_threads
 * starts the extra threads, runs number 0 on the caller and joins the rest. The first exception
 * from any batch is kept under a mutex and rethrown after every thread has joined.
 */
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavelo {

void parallel_batches(std::size_t count, std::size_t items_per_thread,
                      const std::function<void(std::size_t thread, std::size_t first, std::size_t last)>& work) {
    constexpr std::size_t batch = 16;
    // E.g. 100 items at 20 per thread give min(cores, 8, 5) threads; 10 items give 0, and
    // run_on_threads still runs run(0) on the caller.
    std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()),
                                                 most_parallel_threads,
                                                 count / std::max<std::size_t>(1, items_per_thread)});
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto run = [&](std::size_t thread) {
        try {
            for (;;) {
                std::size_t first = next.fetch_add(batch, std::memory_order_relaxed);
                if (first >= count) return;
                work(thread, first, std::min(count, first + batch));
            }
        } catch (...) {
            // Moving the counter to the end makes each other thread's next claim fail, so they
            // stop after their current batch.
            next.store(count, std::memory_order_relaxed);
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    run_on_threads(threads, run);
    if (failure) std::rethrow_exception(failure);
}

void run_on_threads(std::size_t threads, const std::function<void(std::size_t thread)>& run) {
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run, t);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running, and this one, do the rest
        }
    }
    run(0);
    for (auto& thread : pool) thread.join();
}

}  // namespace tavelo
