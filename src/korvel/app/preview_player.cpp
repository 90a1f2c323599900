/*
 * Plays one audio preview at a time as a child process, each with a watcher thread that waits for
 * its exit. A watcher reports the end only while its child is still current_, so a stopped or
 * replaced preview stays silent; finished watchers are joined on the next play, the rest in the
 * destructor.
 */
#include "korvel/app/preview_player.hpp"

#include <algorithm>
#include <utility>

#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"

namespace korvel {

using djcore::process::ChildProcess;

PreviewPlayer::PreviewPlayer(std::function<void()> on_ended) : on_ended_(std::move(on_ended)) {}

PreviewPlayer::~PreviewPlayer() {
    std::lock_guard serial(play_mutex_);
    stop();
    std::vector<Watcher> watchers;
    {
        std::lock_guard lock(mutex_);
        // Joined after releasing mutex_: each watcher takes mutex_ before it finishes, so joining
        // under it would deadlock.
        watchers.swap(watchers_);
    }
    for (auto& w : watchers) w.thread.join();
}

bool PreviewPlayer::play(const std::filesystem::path& audio) {
    std::lock_guard serial(play_mutex_);
    stop();
    const auto argv = djcore::platform::preview_command(audio);
    if (argv.empty()) return false;
    std::shared_ptr<ChildProcess> child;
    try {
        djcore::process::SpawnOptions opts;
        opts.out = djcore::process::Output::Discard;
        opts.err = djcore::process::Output::Discard;
        child = std::make_shared<ChildProcess>(ChildProcess::spawn(argv, opts));
    } catch (const djcore::process::SpawnError&) {
        return false;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Reaps watchers whose flag is set before adding one, so the list does not grow with every
    // play.
    join_finished_locked();
    current_ = child;
    watchers_.push_back(
        {std::thread([this, child, finished] { watch(child, finished); }), finished});
    return true;
}

void PreviewPlayer::stop() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(mutex_);
        // Clearing current_ before terminating makes the watcher see its child as replaced, so no
        // end is reported.
        child.swap(current_);
    }
    if (child) child->terminate();
}

void PreviewPlayer::watch(const std::shared_ptr<ChildProcess>& child,
                          const std::shared_ptr<std::atomic<bool>>& finished) {
    child->wait_exited();
    bool was_current = false;
    {
        std::lock_guard lock(mutex_);
        was_current = current_ == child;
        if (was_current) current_.reset();
    }
    if (was_current && on_ended_) on_ended_();
    *finished = true;
}

void PreviewPlayer::join_finished_locked() {
    const auto done = std::partition(watchers_.begin(), watchers_.end(),
                                     [](const Watcher& w) { return !*w.finished; });
    for (auto it = done; it != watchers_.end(); ++it) it->thread.join();
    watchers_.erase(done, watchers_.end());
}

}  // namespace korvel
