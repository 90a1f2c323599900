#pragma once
// The bridge between the page and the application: every operation the page may call, the
// state snapshot, and the events pushed back into the page. Transport-independent: the HTTP
// bridge server (and later the window) call `call` and attach a sink for events.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "korvel/app/api_args.hpp"
#include "korvel/app/pickers.hpp"
#include "korvel/app/preview_player.hpp"
#include "korvel/beatcheck/beat_check.hpp"
#include "korvel/core/core.hpp"
#include "korvel/flows/flows.hpp"
#include "korvel/jobs/job_runner.hpp"
#include "korvel/samplefinder/sample_finder.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel {

class Api {
  public:
    using Json = nlohmann::json;
    // Receives each pushed event as the JSON text {"kind": …, "payload": …}.
    using EventSink = std::function<void(const std::string&)>;

    // Builds this build's engine object; tests hand in one with fakes.
    Api();
    explicit Api(Core core);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Runs one operation with its JSON array of arguments; ApiError for unknown operations (404),
    // tools not in this build (501) and arguments of the wrong type (400).
    Json call(const std::string& operation, const Json& args);
    // Events go nowhere until a page is attached (like a window that does not exist yet).
    void attach(EventSink sink);
    void _emit(const std::string& kind, const Json& payload = nullptr);

    // What the closing window does: close the beat check (without waiting for its worker), stop
    // the preview, ask the running job to stop.
    void on_close();
    // The window's system pickers; without them the picker operations answer "nothing chosen".
    void set_pickers(FilePickers pickers);
    // A copy: a picker call may wait for the user while the window replaces or drops them.
    FilePickers pickers();

    Settings& settings() { return *settings_; }
    JobRunner& job() { return *job_; }
    BeatCheck& bc() { return *bc_; }
    const Core& core() const { return core_; }

    // Operations (public for tests and the command line).
    Json get_state();
    Json classify_input(const std::string& text);
    Json list_usb();
    bool preview_play(const std::string& path);
    bool preview_stop();
    Json choose_folder(const std::string& initial);
    Json choose_audio_files();
    IdentifiedSet& identified_set() { return *setid_; }

  private:
    using Operation = Json (*)(Api&, const ApiArgs&);
    static const std::map<std::string_view, Operation>& operations();
    // A job of the runner running one flow; its spawn result.
    bool start_job(std::function<void(Flows&)> body);

    std::mutex sink_mutex_;
    EventSink sink_;
    std::mutex pickers_mutex_;
    FilePickers pickers_;
    Core core_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<JobRunner> job_;
    std::unique_ptr<Flows> flows_;
    // The identified mix the page shows; its clips go with it.
    std::unique_ptr<IdentifiedSet> setid_;
    // Before the preview player: its threads play through it and are joined first.
    std::unique_ptr<BeatCheck> bc_;
    // The originals finder; like the beat check it plays through the preview player.
    std::unique_ptr<SampleFinder> sf_;
    // Last: its watchers report through _emit, so it goes (and joins them) first.
    std::unique_ptr<PreviewPlayer> preview_;
};

// The tool status of the download tools (yt-dlp, Deezer) for the state snapshot.
nlohmann::json tools_status();

}  // namespace korvel
