#pragma once
// The bridge between the page and the application: every operation the page may call, the
// state snapshot, and the events pushed back into the page. Transport-independent: the HTTP
// bridge server (and later the window) call `call` and attach a sink for events.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "korvel/app/pickers.hpp"
#include "korvel/flows/flows.hpp"
#include "korvel/jobs/job_runner.hpp"
#include "korvel/settings/settings.hpp"

namespace djcore::process {
class ChildProcess;
}

namespace korvel {

// An operation the page may not call, or called with arguments it cannot use.
class ApiError : public std::runtime_error {
  public:
    ApiError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;  // 404 unknown operation, 400 bad arguments
};

class Api {
  public:
    using Json = nlohmann::json;
    // Receives each pushed event as the JSON text {"kind": …, "payload": …}.
    using EventSink = std::function<void(const std::string&)>;

    Api();
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Runs one operation with its JSON array of arguments.
    Json call(const std::string& operation, const Json& args);
    // Events go nowhere until a page is attached (like a window that does not exist yet).
    void attach(EventSink sink);
    void _emit(const std::string& kind, const Json& payload = nullptr);

    // What the closing window does: stop the preview, ask the running job to stop.
    void on_close();
    // The window's system pickers; without them the picker operations answer "nothing chosen".
    void set_pickers(FilePickers pickers);
    // A copy: a picker call may wait for the user while the window replaces or drops them.
    FilePickers pickers();

    Settings& settings() { return *settings_; }
    JobRunner& job() { return *job_; }

    // Operations (public for tests and the command line).
    Json get_state();
    Json classify_input(const std::string& text);
    Json list_usb();
    bool preview_play(const std::string& path);
    bool preview_stop();
    Json choose_folder(const std::string& initial);
    Json choose_audio_files();

  private:
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<JobRunner> job_;
    std::unique_ptr<Flows> flows_;
    std::mutex sink_mutex_;
    EventSink sink_;
    std::mutex pickers_mutex_;
    FilePickers pickers_;
    std::mutex preview_mutex_;
    std::shared_ptr<djcore::process::ChildProcess> preview_;
};

// The tool status of the download tools (yt-dlp, Deezer) for the state snapshot.
nlohmann::json tools_status();

}  // namespace korvel
