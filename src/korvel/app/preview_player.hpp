#pragma once
// The one audio preview of the application (the page, the beat check and the originals finder
// all play through it). Starting a preview replaces the current one; only a preview that ends
// by itself while still current reports its end.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace djcore::process {
class ChildProcess;
}

namespace korvel {

class PreviewPlayer {
  public:
    // Called on a watcher thread when the current preview ends by itself.
    explicit PreviewPlayer(std::function<void()> on_ended);
    // Stops the preview and joins every watcher: nothing outlives the player.
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Stops the current preview, then plays `audio`; false when no player could be started.
    bool play(const std::filesystem::path& audio);
    // Forgets the current preview and asks it politely to end; it reports nothing.
    void stop();

  private:
    struct Watcher {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void watch(const std::shared_ptr<djcore::process::ChildProcess>& child,
               const std::shared_ptr<std::atomic<bool>>& finished);
    void join_finished_locked();

    std::function<void()> on_ended_;
    std::mutex play_mutex_;  // one play at a time: stop, start and make current as one step
    std::mutex mutex_;       // guards current_ and watchers_
    std::shared_ptr<djcore::process::ChildProcess> current_;
    std::vector<Watcher> watchers_;
};

}  // namespace korvel
