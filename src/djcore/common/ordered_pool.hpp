#pragma once
// Per-track work with no shared state (a decode and its analysis, a mastering run, a tag write
// to that track's own file) on a few threads, while everything the user sees (log lines,
// progress, renames) happens on the calling thread in track order, exactly as a plain loop
// would do it.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace djcore {

// Threads for per-track work: one per core, at least one.
inline unsigned track_workers() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(i) for i in [0, n) on up to `workers` threads and report(i, result) on the calling
// thread in index order, each as soon as its result is ready. When report throws (a Stop raised
// by a progress callback), no new work starts; the running items end (their children are killed
// by the same Stop) and the error is rethrown here. An error of work(i) is rethrown when
// item i's turn to be reported comes. `start_order`, when given (a permutation of [0, n)), is
// the order in which items start — longest first lets the cores finish together — while the
// reports keep index order.
template <class Result>
void for_each_in_order(std::size_t n, unsigned workers,
                       const std::function<Result(std::size_t)>& work,
                       const std::function<void(std::size_t, Result&)>& report,
                       const std::vector<std::size_t>& start_order = {}) {
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool ready = false;
    };
    std::vector<Slot> slots(n);
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t next = 0;
    bool stopping = false;

    auto run = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (stopping || next >= n) return;
                i = start_order.empty() ? next : start_order[next];
                ++next;
            }
            Slot done;
            try {
                done.result.emplace(work(i));
            } catch (...) {
                done.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                slots[i].result = std::move(done.result);
                slots[i].error = done.error;
                slots[i].ready = true;
            }
            ready.notify_all();
        }
    };

    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(std::max(1u, workers), n);
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(run);
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        for (auto& t : threads) t.join();
    };
    try {
        for (std::size_t i = 0; i < n; ++i) {
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return slots[i].ready; });
            }
            if (slots[i].error) std::rethrow_exception(slots[i].error);
            report(i, *slots[i].result);
            slots[i].result.reset();  // decoded audio is not kept longer than needed
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace djcore
