#pragma once
// Work split over a few threads, for loops whose items are independent of each other.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo {

inline constexpr std::size_t most_parallel_threads = 8;

// Calls `work(thread, first, last)` on consecutive batches of [0, count) from up to most_parallel_threads
// threads, the caller's among them, and returns when every item is done; `thread` numbers the threads
// from 0, so a caller can keep state per thread in an array. A loop with fewer than `items_per_thread`
// items for each thread runs on fewer threads, a small one on the caller's alone. An exception thrown by
// `work` stops the handing out of batches and is thrown again to the caller once every thread is done.
void parallel_batches(std::size_t count, std::size_t items_per_thread,
                      const std::function<void(std::size_t thread, std::size_t first, std::size_t last)>& work);

// Runs `run(thread)` on `threads` threads numbered from 0, the caller's as 0, and returns when all are done;
// fewer when the system gives no more. `run` must not throw.
void run_on_threads(std::size_t threads, const std::function<void(std::size_t thread)>& run);

// Calls `work(thread, task, add)` for every task from up to most_parallel_threads threads, the caller's among
// them, where a task may hand out more through `add(task)` (a folder its sub-folders); returns when every
// task is done, in no particular order. An exception thrown by `work` stops the handing out of tasks and is
// thrown again to the caller once every thread is done.
template <class Task, class Work>
void parallel_tasks(std::vector<Task> tasks, const Work& work) {
    std::mutex lock_;
    std::condition_variable changed;
    std::deque<Task> queue(std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
    std::size_t busy = 0;
    bool stopped = false;
    std::exception_ptr failure;
    const std::function<void(Task)> add = [&](Task task) {
        {
            std::lock_guard lock(lock_);
            queue.push_back(std::move(task));
        }
        changed.notify_one();
    };
    auto run = [&](std::size_t thread) {
        std::unique_lock lock(lock_);
        for (;;) {
            changed.wait(lock, [&] { return stopped || !queue.empty() || busy == 0; });
            if (stopped || queue.empty()) break;
            Task task = std::move(queue.front());
            queue.pop_front();
            ++busy;
            lock.unlock();
            std::exception_ptr thrown;
            try {
                work(thread, task, add);
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            --busy;
            if (thrown) {
                if (!failure) failure = thrown;
                stopped = true;
            }
            if (stopped || (queue.empty() && busy == 0)) changed.notify_all();
        }
    };
    run_on_threads(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), most_parallel_threads),
                   run);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tavelo
