/*
 * Runs callables on their own threads and keeps every thread until it is joined. start() first
 * joins the threads whose callable has returned, then launches the new one. join_all(), also run
 * by the destructor, waits for the rest. A shared done flag per thread lets reaping skip threads
 * that are still running, and one mutex guards the list.
 */
#pragma once
// The session's background threads: started freely, reaped once finished, all joined when the
// bag goes. Nothing is detached.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel {

class ThreadBag {
  public:
    ThreadBag() = default;
    ~ThreadBag() { join_all(); }
    ThreadBag(const ThreadBag&) = delete;
    ThreadBag& operator=(const ThreadBag&) = delete;

    void start(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        reap_locked();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                            }),
                            done});
    }

    void join_all() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            // The list is swapped out under the lock and joined outside it, so start() stays
            // usable meanwhile; threads started during these joins go into the emptied list and
            // this call does not wait for them.
            all.swap(threads_);
        }
        for (auto& e : all) e.thread.join();
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_locked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace korvel
