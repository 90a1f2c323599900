/*
 * EventRecorder records events through the callback that sink returns. The callback appends under
 * the mutex and wakes every waiter. wait_for sleeps on the condition variable until enough events
 * of one kind exist, and events, of and count read under the same lock, returning copies or
 * totals. Because the callback captures `this`, the recorder must outlive every copy of it handed
 * out.
 */
#pragma once
// Collects (kind, payload) events from any thread and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korvel_test {

class EventRecorder {
  public:
    using Event = std::pair<std::string, nlohmann::json>;

    std::function<void(const std::string&, const nlohmann::json&)> sink() {
        return [this](const std::string& kind, const nlohmann::json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.emplace_back(kind, payload);
            }
            // Notifying after the lock is released lets a woken waiter take the mutex at once.
            cv_.notify_all();
        };
    }

    // Waits until `count` events of `kind` have arrived; false on time-out.
    bool wait_for(const std::string& kind, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The predicate counts every event of the kind so far, including those before the call. So
        // wait_for("x", 2) returns true at once if two have already arrived, and spurious wakeups
        // just recheck it.
        return cv_.wait_for(lock, timeout, [&] { return count_locked(kind) >= count; });
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<nlohmann::json> of(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& [k, p] : events_) {
            if (k == kind) out.push_back(p);
        }
        return out;
    }

    std::size_t count(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        return count_locked(kind);
    }

  private:
    // The caller must already hold mutex_; wait_for and count do.
    std::size_t count_locked(const std::string& kind) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += e.first == kind;
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace korvel_test
