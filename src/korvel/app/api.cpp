/*
 * Exposes the app's operations to the page as a table of named handlers, each taking JSON
 * arguments and returning JSON. The constructor builds the settings, job runner, flows,
 * set-identification state, preview player, beat check and sample finder, and routes their events
 * through _emit to whatever sink attach set. Long work goes through start_job to the single job
 * runner, while quick queries answer directly. Errors meant for the page are thrown as ApiError
 * with a status code, and call turns unknown operation names into 404. Destruction closes the
 * sessions first, then resets the components in an order that joins their threads.
 */
#include "korvel/app/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "djcore/common/callbacks.hpp"
#include "djcore/common/clock.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/deezer/env.hpp"
#include "djcore/deezer/token.hpp"
#include "djcore/input/links.hpp"
#include "djcore/input/local_inputs.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/stems/stem_files.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"
#include "korvel/dltools/dltools.hpp"
#include "korvel/runtime/packs.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Matched as substrings of the lowercased file-system name, so "MS-DOS FAT32" matches both "fat32"
// and "fat".
inline constexpr const char* USB_OK_FS[] = {"fat32", "fat", "exfat", "hfs", "mac os extended"};

// Byte-wise ASCII lowercasing. The unsigned char cast keeps bytes above 127 from reaching tolower
// as negative values, which the C library does not allow.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Json stem_presets_json() {
    Json out = Json::array();
    for (const auto& p : STEM_PRESET_NAMES()) out.push_back({{"key", p.key}, {"label", p.label}});
    return out;
}

// Any failure while listing gives an empty array, so the page sees no error, only no playlists.
Json list_playlists() {
    Json out = Json::array();
    try {
        for (const auto& p : djcore::mixxxdb::list_mixxx_playlists())
            out.push_back({{"name", p.name}, {"count", p.tracks}});
    } catch (const std::exception& e) {
        // An unreadable library shows as no playlists; the reason is worth a line on the console.
        djcore::print_log(std::string("Mixxx playlists could not be read: ") + e.what());
        return Json::array();
    }
    return out;
}

// Sums the track counts of all named playlists; one failing name makes the whole answer 0, not a
// partial sum.
Json playlist_track_count(const std::vector<std::string>& names) {
    std::int64_t total = 0;
    try {
        for (const auto& n : names) total += djcore::mixxxdb::playlist_track_count(n);
    } catch (const std::exception& e) {
        djcore::print_log(std::string("Mixxx playlists could not be read: ") + e.what());
        return 0;
    }
    return total;
}

Json list_stems(const std::string& set_folder) {
    const auto stems = djcore::stems::list_stems(set_folder);
    // null when list_stems gives nothing and an empty array when it gives an empty list, so the
    // page can tell the two apart.
    if (!stems) return nullptr;
    Json out = Json::array();
    for (const auto& f : *stems) out.push_back({{"path", f.path.string()}, {"name", f.name}});
    return out;
}

Json open_path(const std::string& p) {
    std::error_code ec;
    // An empty or missing path gives false without calling the desktop opener; otherwise the
    // opener's own answer is returned.
    if (p.empty() || !fs::exists(p, ec)) return false;
    return djcore::platform::open_with_desktop(p);
}

Json open_url(const std::string& url) {
    // rfind at position 0 is a prefix test. Anything that is not an http or https address, such as
    // a file path, is refused with 400.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        throw ApiError(400, "Only web addresses can be opened.");
    }
    djcore::platform::open_with_desktop(url);
    return true;
}

}  // namespace

// The download tools' status, with a "deezer" record added: whether its Python is found and
// whether an ARL is saved.
Json tools_status() {
    Json s = dltools::status();
    s["deezer"] = {{"installed", djcore::deezer::deezer_python().has_value()},
                   {"arl", djcore::deezer::arl_present()}};
    return s;
}

// Delegates to the Core constructor with the core that build_core makes.
Api::Api() : Api(build_core()) {}

Api::Api(Core core) : core_(std::move(core)) {
    // Order matters: flows_ is built from *job_ and *settings_, so both exist before it. The
    // lambdas capture this and reach _emit, preview_ or job_ only when they are later called.
    settings_ = std::make_unique<Settings>();
    job_ = std::make_unique<JobRunner>(
        [this](const std::string& kind, const Json& payload) { _emit(kind, payload); });
    flows_ = std::make_unique<Flows>(*job_, *settings_, core_);
    setid_ = std::make_unique<IdentifiedSet>();
    preview_ = std::make_unique<PreviewPlayer>([this] { _emit("preview_ended"); });
    bc_ = std::make_unique<BeatCheck>(BeatCheck::Deps{
        .emit = [this](const std::string& kind, const Json& payload) { _emit(kind, payload); },
        .play = [this](const fs::path& audio) { return preview_play(audio.string()); },
        .stop_playing = [this] { preview_stop(); },
        .log = [this](const std::string& line) { job_->log(line); },
        .loop_mode = [this] { return settings_->loop_mode(); },
        .drift = core_.drift});
    sf_ = std::make_unique<SampleFinder>(SampleFinder::Deps{
        .emit = [this](const std::string& kind, const Json& payload) { _emit(kind, payload); },
        .play = [this](const fs::path& audio) { return preview_play(audio.string()); },
        .stop_playing = [this] { preview_stop(); },
        .ytdlp = [] { return djcore::tools::YTDLP(); },
        .ffmpeg = [] { return djcore::tools::FFMPEG(); }});
    // Tool paths are applied and old logs removed only once every component exists.
    dltools::apply_tool_paths();
    JobRunner::cleanup_old_logs();
}

Api::~Api() {
    // on_close stops the sessions and the preview and cancels a running job before the members are
    // reset one by one below.
    on_close();
    sf_.reset();       // joins the finder's scan and preview threads
    bc_.reset();       // stops the scan and joins the session's threads
    preview_.reset();  // joins the preview watchers
    // The explicit resets run before the implicit member destruction, so the job's worker is
    // joined while flows_, settings_ and setid_ still exist.
    job_.reset();      // joins the worker (still using the flows) and the dispatcher
}

void Api::attach(EventSink sink) {
    // Taking the lock waits for any _emit still inside the old sink before it is replaced.
    std::lock_guard lock(sink_mutex_);
    sink_ = std::move(sink);
}

void Api::_emit(const std::string& kind, const Json& payload) {
    try {
        // Serialised before the lock, so only the sink call is held under it. replace turns
        // invalid UTF-8 into U+FFFD instead of throwing.
        const std::string event = Json{{"kind", kind}, {"payload", payload}}.dump(
            -1, ' ', false, Json::error_handler_t::replace);
        // Held through the call: once attach() has replaced a sink, no thread is still inside
        // the old one, so its owner (the bridge server, the window) may go away.
        std::lock_guard lock(sink_mutex_);
        if (sink_) sink_(event);
    } catch (...) {
        // The page may be gone; events are best-effort by design.
    }
}

void Api::on_close() {
    // The beat check and sample finder are closed only when they exist. The job is cancelled only
    // when one is running.
    if (bc_) bc_->close();
    if (sf_) sf_->close();
    preview_stop();
    if (job_ && job_->busy()) job_->cancel();
}

// The full snapshot the page renders from. set_settings and apply_profile return it too, so one
// round trip refreshes the page. "pickers" says whether a native folder chooser is attached.
Json Api::get_state() {
    return {{"app", APP_NAME},
            {"version", VERSION},
            {"website", WEBSITE},
            {"settings", settings_->all()},
            {"profile", settings_->profile()},
            {"profile_desc", settings_->profile_desc()},
            {"profiles", profiles_json()},
            {"quality_opts", quality_opts_json()},
            {"step_keys", step_keys_json()},
            {"stem_presets", stem_presets_json()},
            {"stems",
             {{"ml", djcore::stems::stems_available()},
              {"uvr", djcore::stems::uvr_available()},
              {"club", djcore::stems::groove_available()}}},
            {"tools", tools_status()},
            {"busy", job_->busy()},
            {"home", djcore::platform::folders().home.string()},
            {"default_base", DEFAULT_BASE().string()},
            {"pickers", static_cast<bool>(pickers().choose_folder)}};
}

Json Api::classify_input(const std::string& text) {
    // Text that is empty or only whitespace is mode "empty".
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {{"mode", "empty"}};
    const auto paths = djcore::input::local_inputs(text);
    const std::string dated = dated_set_name();
    // Any local path makes the input local, even when other lines hold links, and "mixed" reports
    // those extra lines. For example, three non-blank lines of which two are paths give other 1,
    // so mixed is true.
    if (!paths.empty()) {
        std::istringstream in(text);
        std::string line;
        int lines = 0;
        while (std::getline(in, line))
            lines += line.find_first_not_of(" \t\r") != std::string::npos;
        const int other = lines - static_cast<int>(paths.size());
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p.string());
        std::error_code ec;
        std::string name = dated;
        // A single folder names the set after itself. A trailing separator gives an empty
        // filename, so the parent path is used: "/music/Friday/" becomes "Friday".
        if (paths.size() == 1 && fs::is_directory(paths[0], ec)) {
            fs::path p = paths[0];
            if (p.filename().empty()) p = p.parent_path();
            name = p.filename().string();
        }
        return {{"mode", "local"}, {"mixed", other > 0}, {"paths", list}, {"default_name", name}};
    }
    // Anything without a local path is treated as links. needs_name is false only when
    // has_list_link finds a list link in the text.
    return {{"mode", "links"},
            {"needs_name", !djcore::input::has_list_link(text)},
            {"default_name", dated},
            {"links_ready", tools_status()["links_ready"]}};
}

Json Api::list_usb() {
    Json out = Json::array();
    for (const auto& v : djcore::platform::removable_volumes()) {
        std::string fs_desc = v.fs;
        // Drops the first "MS-DOS " (7 characters) from the shown text only, so "MS-DOS FAT32" is
        // shown as "FAT32"; the check below still uses the full v.fs.
        const auto at = fs_desc.find("MS-DOS ");
        if (at != std::string::npos) fs_desc.erase(at, 7);
        std::string label = fmt::format("{} — {:.1f} GB free", v.name, v.free_gb);
        if (!v.fs.empty()) label += " · " + fs_desc;
        // An empty file-system name counts as fine. Otherwise any USB_OK_FS name found in the
        // lowercased name makes it fine, as "ExFAT" does through "exfat".
        bool ok = v.fs.empty();
        for (const char* good : USB_OK_FS) ok = ok || lower(v.fs).find(good) != std::string::npos;
        out.push_back({{"path", v.path.string()}, {"label", label}, {"fs", v.fs}, {"fs_ok", ok}});
    }
    return out;
}

void Api::set_pickers(FilePickers pickers) {
    // Set and read under pickers_mutex_. pickers() hands out a copy, so a picker runs without that
    // lock held.
    std::lock_guard lock(pickers_mutex_);
    pickers_ = std::move(pickers);
}

FilePickers Api::pickers() {
    std::lock_guard lock(pickers_mutex_);
    return pickers_;
}

Json Api::choose_folder(const std::string& initial) {
    const auto pick = pickers().choose_folder;
    // null when no folder picker is attached; a cancelled pick gives null too.
    if (!pick) return nullptr;
    const auto chosen = pick(picker_start_folder(initial, djcore::platform::folders().home));
    return chosen ? Json(*chosen) : Json();
}

Json Api::choose_audio_files() {
    const auto pick = pickers().choose_audio_files;
    if (!pick) return Json::array();
    const fs::path home = djcore::platform::folders().home;
    // Starts in the Music folder under home, with home as the fallback passed to
    // picker_start_folder.
    return pick(picker_start_folder((home / "Music").string(), home));
}

bool Api::preview_play(const std::string& path) {
    return preview_->play(path);
}

bool Api::preview_stop() {
    preview_->stop();
    return true;
}

bool Api::start_job(std::function<void(Flows&)> body) {
    // False when the runner refuses to spawn. The body runs on the job thread with the shared
    // flows_, so the handlers capture their arguments by value.
    return job_->spawn([this, body = std::move(body)](JobRunner&) { body(*flows_); });
}

const std::map<std::string_view, Api::Operation>& Api::operations() {
    using A = const ApiArgs&;
    // Built once, on first use. Start handlers check their arguments and throw ApiError 400 before
    // any job is started, and answer with start_job's bool.
    static const std::map<std::string_view, Operation> table = {
        {"get_state", [](Api& api, A) { return api.get_state(); }},
        {"set_settings",
         [](Api& api, A args) {
             // Without an object argument nothing changes, and the current state is returned. The
             // dump and re-parse turn the plain object into an ordered one; an InvalidSetting
             // becomes a 400.
             if (auto changes = args.object(0)) {
                 try {
                     api.settings_->update(OrderedJson::parse(changes->dump()));
                 } catch (const InvalidSetting& e) {
                     throw ApiError(400, std::string("Not saved: ") + e.what() + ".");
                 }
             }
             return api.get_state();
         }},
        {"apply_profile",
         [](Api& api, A args) {
             api.settings_->apply_profile(args.text(0));
             return api.get_state();
         }},
        {"choose_folder", [](Api& api, A args) { return api.choose_folder(args.text(0)); }},
        {"choose_audio_files", [](Api& api, A) { return api.choose_audio_files(); }},
        {"classify_input", [](Api& api, A args) { return api.classify_input(args.text(0)); }},
        {"start",
         [](Api& api, A args) -> Json {
             const std::string text = args.text(0);
             const auto name = args.optional_text(1);
             const auto stick = args.optional_text(2);
             return api.start_job([=](Flows& f) { f.work(text, name, stick); });
         }},
        {"start_local",
         [](Api& api, A args) -> Json {
             const auto paths = args.texts(0);
             const std::string name = args.text(1);
             const auto stick = args.optional_text(2);
             // A set of one's own files has no name to fall back on, so an empty name is refused.
             if (name.empty()) throw ApiError(400, "A set name is needed for your own files.");
             const Flows::Paths list(paths.begin(), paths.end());
             return api.start_job([=](Flows& f) { f.work_local(list, name, stick); });
         }},
        {"start_master",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             return api.start_job([=](Flows& f) { f.work_master(folder); });
         }},
        {"start_beatgrid",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             return api.start_job([=](Flows& f) { f.work_beatgrid(folder); });
         }},
        {"start_rekordbox",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             if (folder.empty()) throw ApiError(400, "Choose a folder of music first.");
             return api.start_job([=](Flows& f) { f.work_rekordbox(folder); });
         }},
        {"start_stems_folder",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             if (folder.empty()) throw ApiError(400, "Choose a set folder first.");
             return api.start_job([=](Flows& f) { f.work_stems(folder); });
         }},
        {"start_stems_playlists",
         [](Api& api, A args) -> Json {
             const auto names = args.texts(0);
             if (names.empty()) throw ApiError(400, "Choose at least one Mixxx playlist.");
             return api.start_job([=](Flows& f) { f.work_stems_playlists(names); });
         }},
        {"start_samples",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             const auto files = args.texts(1);
             // Either a folder or a list of files is enough; only both empty is refused.
             if (folder.empty() && files.empty()) throw ApiError(400, "Choose a set folder first.");
             const Flows::Paths list(files.begin(), files.end());
             return api.start_job([=](Flows& f) { f.work_samples(folder, list); });
         }},
        {"start_pioneer",
         [](Api& api, A args) -> Json {
             const auto names = args.texts(0);
             const std::string stick = args.text(1);
             // device_db is false when the third argument is missing.
             const bool device_db = args.flag(2, false);
             if (names.empty()) throw ApiError(400, "Choose at least one Mixxx playlist.");
             if (stick.empty()) throw ApiError(400, "Choose a USB stick.");
             return api.start_job([=](Flows& f) { f.work_pioneer(names, stick, device_db); });
         }},
        {"start_setid",
         [](Api& api, A args) -> Json {
             const std::string source = args.text(0);
             if (source.find_first_not_of(" \t\r\n") == std::string::npos)
                 throw ApiError(400, "Paste a link to a mix or the path of a mix file.");
             const Json opts = args.object(1).value_or(Json::object());
             Flows::SetidOptions o;
             // thorough falls back to true, and recognizer and cookies fall back to the saved
             // settings. The recognizer is then checked whatever its source.
             o.thorough = opts.value("thorough", true);
             o.recognizer = opts.value("recognizer", api.settings_->text("setid_recognizer"));
             o.cookies = opts.value("cookies", api.settings_->flag("opt_cookies"));
             if (o.recognizer != "shazam" && o.recognizer != "library")
                 throw ApiError(400, "The recognizer is \"shazam\" or \"library\".");
             // The set is captured by reference to the Api's own setid_, which is destroyed only
             // after the destructor body has reset job_.
             return api.start_job(
                 [&set = *api.setid_, source, o](Flows& f) { f.work_setid(source, o, set); });
         }},
        {"setid_state", [](Api& api, A) { return api.setid_->state(); }},
        {"setid_tracklist", [](Api& api, A) -> Json { return api.setid_->tracklist(); }},
        {"setid_preview",
         [](Api& api, A args) -> Json {
             // A missing index becomes -1, which the cast makes the largest size_t. The answer is
             // true only when a clip was found and preview_play started it.
             const auto clip = api.setid_->preview(static_cast<std::size_t>(args.number(0, -1)));
             return clip && api.preview_play(clip->string());
         }},
        {"setid_refine",
         [](Api& api, A args) -> Json {
             // A missing or negative index is refused before the cast to size_t.
             const int index = args.number(0, -1);
             if (index < 0) throw ApiError(400, "Choose an unknown row.");
             return api.start_job([&set = *api.setid_, index](Flows& f) {
                 f.work_setid_refine(static_cast<std::size_t>(index), set);
             });
         }},
        {"setid_download",
         [](Api& api, A args) -> Json {
             const auto rows = args.indices(0);
             // Only the rows that lines() turns into named tracks count. They are joined as a
             // pasted list and sent through the ordinary work flow; a blank or missing name falls
             // back to the set's default name.
             const auto lines = api.setid_->lines({rows.begin(), rows.end()});
             if (lines.empty()) throw ApiError(400, "Tick at least one named track.");
             std::string text;
             for (const auto& l : lines) text += l + "\n";
             auto name = args.optional_text(1);
             if (!name || name->find_first_not_of(" \t") == std::string::npos)
                 name = api.setid_->default_name();
             return api.start_job([text, name](Flows& f) { f.work(text, name, std::nullopt); });
         }},
        {"start_setid_index",
         [](Api& api, A args) -> Json {
             const auto folders = args.texts(0);
             const Flows::Paths list(folders.begin(), folders.end());
             return api.start_job([list](Flows& f) { f.work_setid_index(list); });
         }},
        {"cancel", [](Api& api, A) -> Json { return api.job_->cancel(); }},
        {"list_playlists", [](Api&, A) { return list_playlists(); }},
        {"playlist_track_count", [](Api&, A args) { return playlist_track_count(args.texts(0)); }},
        {"list_usb", [](Api& api, A) { return api.list_usb(); }},
        {"list_stems", [](Api&, A args) { return list_stems(args.text(0)); }},
        {"runtime_status", [](Api&, A) -> Json { return runtime::status(); }},
        {"tool_versions", [](Api&, A) { return dltools::versions(); }},
        {"mixxx_running", [](Api&, A) -> Json { return djcore::platform::mixxx_running(); }},
        {"beatgrid_ready", [](Api& api, A) -> Json { return api.core_.grid != nullptr; }},
        {"save_arl",
         [](Api& api, A args) -> Json {
             // Messages from saving the ARL reach the job log only while a job runs; otherwise
             // they are dropped.
             const bool ok = djcore::deezer::save_arl(args.text(0), [&api](const std::string& m) {
                 if (api.job_->busy()) api.job_->log(m);
             });
             return {{"ok", ok}, {"arl", djcore::deezer::arl_present()}};
         }},
        {"preview_play", [](Api& api, A args) -> Json { return api.preview_play(args.text(0)); }},
        {"preview_stop", [](Api& api, A) -> Json { return api.preview_stop(); }},
        {"open_path", [](Api&, A args) { return open_path(args.text(0)); }},
        {"open_url", [](Api&, A args) { return open_url(args.text(0)); }},
        {"open_logs",
         [](Api&, A) -> Json {
             // Creates the log folder first, so there is always a folder to open; a failure to
             // create it throws.
             fs::create_directories(LOG_DIR());
             djcore::platform::open_with_desktop(LOG_DIR().string());
             return true;
         }},
        {"bc_open", [](Api& api, A args) { return api.bc_->open(args.text(0)); }},
        {"bc_open_folder",
         [](Api& api, A args) {
             // Opens the beat check on the playlist named after the given set folder.
             return api.bc_->open(
                 djcore::mixxxdb::set_playlist_name(fs::path(args.text(0)), std::nullopt));
         }},
        {"bc_close", [](Api& api, A) { return api.bc_->close(); }},
        {"bc_state", [](Api& api, A) { return api.bc_->state(); }},
        {"bc_adjust",
         [](Api& api, A args) {
             return api.bc_->adjust(args.text(0), args.optional_real(1), args.optional_real(2),
                                    args.optional_number(3));
         }},
        {"bc_preview", [](Api& api, A args) { return api.bc_->preview(args.text(0)); }},
        {"bc_stop_preview", [](Api& api, A) { return api.bc_->stop_preview(); }},
        {"bc_ok", [](Api& api, A args) { return api.bc_->ok(args.text(0)); }},
        {"bc_unok", [](Api& api, A args) { return api.bc_->unok(args.text(0)); }},
        {"bc_drift_scan",
         [](Api& api, A args) { return api.bc_->drift_scan(args.texts(0), args.flag(1, false)); }},
        {"bc_stop_scan", [](Api& api, A) { return api.bc_->stop_scan(); }},
        {"bc_warp",
         [](Api& api, A args) { return api.bc_->warp(args.text(0), args.flag(1, false)); }},
        {"bc_cue_check", [](Api& api, A args) { return api.bc_->cue_check(args.texts(0)); }},
        {"bc_recue", [](Api& api, A args) { return api.bc_->recue(args.texts(0)); }},
        {"sf_open",
         [](Api& api, A args) {
             // The folder gets the home directory expanded, and the number argument defaults to 5.
             return api.sf_->open(djcore::platform::expand_home(args.text(0)),
                                  args.optional_number(1).value_or(5));
         }},
        {"sf_close", [](Api& api, A) -> Json { return api.sf_->close(); }},
        {"sf_preview", [](Api& api, A args) -> Json { return api.sf_->preview(args.text(0)); }},
        {"sf_stop_preview", [](Api& api, A) -> Json { return api.sf_->stop_preview(); }},
        {"sf_add",
         [](Api& api, A args) -> Json {
             const auto add = api.sf_->build_add(args.texts(0), args.text(1), args.flag(2, false));
             // Nothing to add is answered with an error field instead of a throw.
             if (add.originals.empty() && add.blocks.empty())
                 return {{"error", "Tick at least one original to add."}};
             const bool started = api.start_job([add](Flows& f) {
                 f.work_add_originals(add.originals, add.playlist, add.blocks);
             });
             // A refused start (another job runs) keeps the user's scan and ticks.
             if (started) api.sf_->close();
             return {{"started", started}};
         }},
        {"start_export",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             if (folder.empty()) throw ApiError(400, "Choose a set folder first.");
             return api.start_job([=](Flows& f) { f.work_export(folder); });
         }},
        {"start_resync",
         [](Api& api, A args) -> Json {
             const fs::path folder = args.text(0);
             if (folder.empty()) throw ApiError(400, "Choose a set folder first.");
             return api.start_job([=](Flows& f) { f.work_resync(folder); });
         }},
        {"install_tools",
         [](Api& api, A args) -> Json {
             const auto tools = args.texts(0);
             // Only "ytdlp" and "deezer" are accepted. all_of is true for an empty list, so the
             // empty case is refused separately.
             const bool known = std::all_of(tools.begin(), tools.end(), [](const auto& t) {
                 return t == "ytdlp" || t == "deezer";
             });
             if (tools.empty() || !known)
                 throw ApiError(400, "Choose what to install: \"ytdlp\" and/or \"deezer\".");
             return api.start_job([=](Flows& f) { f.work_install_tools(tools); });
         }},
        {"install_runtime",
         [](Api& api, A args) -> Json {
             const auto packs = args.texts(0);
             if (packs.empty()) throw ApiError(400, "Choose at least one pack to install.");
             return api.start_job([=](Flows& f) { f.work_install_runtime(packs); });
         }},
    };
    return table;
}

Json Api::call(const std::string& op, const Json& args) {
    const auto& table = operations();
    // Unknown names give 404. Exceptions thrown by a handler, ApiError included, pass through to
    // the caller.
    if (const auto it = table.find(op); it != table.end()) return it->second(*this, ApiArgs(args));
    throw ApiError(404, "No such operation: " + op);
}

}  // namespace korvel
