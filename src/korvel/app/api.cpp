#include "korvel/app/api.hpp"

#include <fmt/format.h>

#include <ctime>
#include <thread>

#include <sstream>
#include "djcore/common/clock.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/deezer/token.hpp"
#include "djcore/enrich/local_set.hpp"
#include "djcore/input/links.hpp"
#include "djcore/input/local_inputs.hpp"
#include "djcore/mastering/master_dir.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

inline constexpr const char* USB_OK_FS[] = {"fat32", "fat", "exfat", "hfs", "mac os extended"};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string arg_text(const Json& args, std::size_t i, const std::string& fallback = "") {
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return fallback;
    if (!args[i].is_string()) throw ApiError(400, fmt::format("argument {} must be a text", i + 1));
    return args[i].get<std::string>();
}

std::optional<std::string> arg_opt(const Json& args, std::size_t i) {
    const std::string v = arg_text(args, i);
    if (v.empty()) return std::nullopt;
    return v;
}

std::vector<std::string> arg_list(const Json& args, std::size_t i) {
    std::vector<std::string> out;
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return out;
    if (!args[i].is_array()) throw ApiError(400, fmt::format("argument {} must be a list", i + 1));
    for (const auto& v : args[i]) {
        if (!v.is_string())
            throw ApiError(400, fmt::format("argument {} must be a list of texts", i + 1));
        out.push_back(v.get<std::string>());
    }
    return out;
}

Json stem_presets_json() {
    Json out = Json::array();
    for (const auto& p : STEM_PRESET_NAMES()) out.push_back({{"key", p.key}, {"label", p.label}});
    return out;
}

// Operations of single tools whose engine part this build does not have yet.
const char* const NOT_BUILT[] = {"start_stems_folder", "start_stems_playlists", "start_beatgrid",
                                 "start_export",       "start_pioneer",         "start_rekordbox",
                                 "start_resync",       "start_samples",         "install_tools",
                                 "install_runtime"};

}  // namespace

Json tools_status() {
    const auto ytdlp = djcore::process::find_program(djcore::tools::YTDLP());
    const std::string bundled = (djcore::tools::_resource_dir() / "bin/yt-dlp").string();
    return {{"ytdlp",
             {{"installed", ytdlp.has_value()},
              {"path", ytdlp ? Json(*ytdlp) : Json()},
              {"bundled", ytdlp && *ytdlp == bundled}}},
            {"deezer", {{"installed", false}, {"arl", djcore::deezer::arl_present()}}},
            {"links_ready", ytdlp.has_value()}};
}

Api::Api() {
    settings_ = std::make_unique<Settings>();
    job_ = std::make_unique<JobRunner>(
        [this](const std::string& kind, const Json& payload) { _emit(kind, payload); });
    flows_ = std::make_unique<Flows>(*job_, *settings_);
    JobRunner::cleanup_old_logs();
}

Api::~Api() {
    on_close();
    job_.reset();  // joins the worker and the dispatcher before the sink goes away
}

void Api::attach(EventSink sink) {
    std::lock_guard lock(sink_mutex_);
    sink_ = std::move(sink);
}

void Api::_emit(const std::string& kind, const Json& payload) {
    try {
        EventSink sink;
        {
            std::lock_guard lock(sink_mutex_);
            sink = sink_;
        }
        if (!sink) return;
        sink(Json{{"kind", kind}, {"payload", payload}}.dump(-1, ' ', false,
                                                             Json::error_handler_t::replace));
    } catch (...) {
        // The page may be gone; events are best-effort by design.
    }
}

void Api::on_close() {
    preview_stop();
    if (job_ && job_->busy()) job_->cancel();
}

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
            {"tools", tools_status()},
            {"busy", job_->busy()},
            {"home", djcore::platform::folders().home.string()},
            {"default_base", DEFAULT_BASE().string()},
            {"pickers", static_cast<bool>(pickers().choose_folder)}};
}

Json Api::classify_input(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {{"mode", "empty"}};
    const auto paths = djcore::input::local_inputs(text);
    const std::string dated = "Set " + djcore::local_time_text("%Y-%m-%d");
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
        if (paths.size() == 1 && fs::is_directory(paths[0], ec)) {
            fs::path p = paths[0];
            if (p.filename().empty()) p = p.parent_path();
            name = p.filename().string();
        }
        return {{"mode", "local"}, {"mixed", other > 0}, {"paths", list}, {"default_name", name}};
    }
    return {{"mode", "links"},
            {"needs_name", !djcore::input::has_list_link(text)},
            {"default_name", dated},
            {"links_ready", tools_status()["links_ready"]}};
}

Json Api::list_usb() {
    Json out = Json::array();
    for (const auto& v : djcore::platform::removable_volumes()) {
        std::string fs_desc = v.fs;
        const auto at = fs_desc.find("MS-DOS ");
        if (at != std::string::npos) fs_desc.erase(at, 7);
        std::string label = fmt::format("{} — {:.1f} GB free", v.name, v.free_gb);
        if (!v.fs.empty()) label += " · " + fs_desc;
        bool ok = v.fs.empty();
        for (const char* good : USB_OK_FS) ok = ok || lower(v.fs).find(good) != std::string::npos;
        out.push_back({{"path", v.path.string()}, {"label", label}, {"fs", v.fs}, {"fs_ok", ok}});
    }
    return out;
}

void Api::set_pickers(FilePickers pickers) {
    std::lock_guard lock(pickers_mutex_);
    pickers_ = std::move(pickers);
}

FilePickers Api::pickers() {
    std::lock_guard lock(pickers_mutex_);
    return pickers_;
}

Json Api::choose_folder(const std::string& initial) {
    const auto pick = pickers().choose_folder;
    if (!pick) return nullptr;
    const auto chosen = pick(picker_start_folder(initial, djcore::platform::folders().home));
    return chosen ? Json(*chosen) : Json();
}

Json Api::choose_audio_files() {
    const auto pick = pickers().choose_audio_files;
    if (!pick) return Json::array();
    const fs::path home = djcore::platform::folders().home;
    return pick(picker_start_folder((home / "Music").string(), home));
}

bool Api::preview_play(const std::string& path) {
    preview_stop();
    const auto argv = djcore::platform::preview_command(path);
    if (argv.empty()) return false;
    std::shared_ptr<djcore::process::ChildProcess> child;
    try {
        djcore::process::SpawnOptions opts;
        opts.out = djcore::process::Output::Discard;
        opts.err = djcore::process::Output::Discard;
        child = std::make_shared<djcore::process::ChildProcess>(
            djcore::process::ChildProcess::spawn(argv, opts));
    } catch (const std::exception&) {
        return false;
    }
    {
        std::lock_guard lock(preview_mutex_);
        preview_ = child;
    }
    std::thread([this, child] {
        child->wait_exited();
        bool current = false;
        {
            std::lock_guard lock(preview_mutex_);
            current = preview_ == child;
            if (current) preview_.reset();
        }
        if (current) _emit("preview_ended");
    }).detach();
    return true;
}

bool Api::preview_stop() {
    std::shared_ptr<djcore::process::ChildProcess> child;
    {
        std::lock_guard lock(preview_mutex_);
        child.swap(preview_);
    }
    if (child) child->terminate();
    return true;
}

Json Api::call(const std::string& op, const Json& args) {
    if (op.empty() || op[0] == '_') throw ApiError(404, "No such operation: " + op);
    if (op == "get_state") return get_state();
    if (op == "set_settings") {
        const Json changes = args.is_array() && !args.empty() ? args[0] : Json();
        if (changes.is_object()) settings_->update(OrderedJson::parse(changes.dump()));
        return get_state();
    }
    if (op == "apply_profile") {
        settings_->apply_profile(arg_text(args, 0));
        return get_state();
    }
    if (op == "classify_input") return classify_input(arg_text(args, 0));
    if (op == "start") {
        const std::string text = arg_text(args, 0);
        const auto name = arg_opt(args, 1);
        const auto stick = arg_opt(args, 2);
        return job_->spawn(
            [this, text, name, stick](JobRunner&) { flows_->work(text, name, stick); });
    }
    if (op == "start_local") {
        const auto paths = arg_list(args, 0);
        const std::string name = arg_text(args, 1);
        const auto stick = arg_opt(args, 2);
        if (name.empty()) throw ApiError(400, "A set name is needed for your own files.");
        Flows::Paths list(paths.begin(), paths.end());
        return job_->spawn(
            [this, list, name, stick](JobRunner&) { flows_->work_local(list, name, stick); });
    }
    if (op == "start_master") {
        const fs::path folder = arg_text(args, 0);
        return job_->spawn([this, folder](JobRunner& job) {
            try {
                job.log("Folder: " + folder.string() + "\n");
                job.status("Mastering (smile EQ, dynamics kept)…");
                djcore::mastering::master_dir(folder, job.log_fn(), job.step_progress("Mastering"));
                job.done(folder.string());
            } catch (const std::exception& e) {
                job.log(std::string("\nError: ") + e.what());
                job.done(nullptr);
            }
        });
    }
    if (op == "cancel") return job_->cancel();
    if (op == "list_playlists") {
        Json out = Json::array();
        try {
            for (const auto& p : djcore::mixxxdb::list_mixxx_playlists())
                out.push_back({{"name", p.name}, {"count", p.tracks}});
        } catch (const std::exception&) {
            return Json::array();
        }
        return out;
    }
    if (op == "playlist_track_count") {
        std::int64_t total = 0;
        try {
            for (const auto& n : arg_list(args, 0))
                total += djcore::mixxxdb::playlist_track_count(n);
        } catch (const std::exception&) {
            return 0;
        }
        return total;
    }
    if (op == "list_usb") return list_usb();
    if (op == "list_stems") {
        const fs::path stems = fs::path(arg_text(args, 0)) / "stems";
        std::error_code ec;
        if (!fs::is_directory(stems, ec)) return nullptr;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(stems, ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() > 9 && n.compare(n.size() - 9, 9, ".stem.mp4") == 0)
                files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        Json out = Json::array();
        for (const auto& f : files) {
            const std::string n = f.filename().string();
            out.push_back({{"path", f.string()}, {"name", n.substr(0, n.size() - 9)}});
        }
        return out;
    }
    if (op == "runtime_status") {
        return {{"dir", djcore::tools::RUNTIME_DIR().string()},
                {"installed", Json::array()},
                {"packs", nullptr},
                {"error", "Runtime packs are not available in this build."}};
    }
    if (op == "tool_versions") {
        Json v = nullptr;
        if (auto p = djcore::process::find_program(djcore::tools::YTDLP())) {
            try {
                const auto r = djcore::process::_run({*p, "--version"}, {.timeout = 20});
                if (r.returncode == 0 && !r.out.empty()) v = djcore::strip(r.out);
            } catch (const std::exception&) {
            }
        }
        return {{"ytdlp", v}};
    }
    if (op == "mixxx_running") return djcore::platform::mixxx_running();
    if (op == "beatgrid_ready") return false;
    if (op == "save_arl") {
        const bool ok = djcore::deezer::save_arl(arg_text(args, 0), [this](const std::string& m) {
            if (job_->busy()) job_->log(m);
        });
        return {{"ok", ok}, {"arl", djcore::deezer::arl_present()}};
    }
    if (op == "preview_play") return preview_play(arg_text(args, 0));
    if (op == "preview_stop") return preview_stop();
    if (op == "open_path") {
        const std::string p = arg_text(args, 0);
        std::error_code ec;
        if (p.empty() || !fs::exists(p, ec)) return false;
        return djcore::platform::open_with_desktop(p);
    }
    if (op == "open_url") {
        const std::string url = arg_text(args, 0);
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
            throw ApiError(400, "Only web addresses can be opened.");
        }
        djcore::platform::open_with_desktop(url);
        return true;
    }
    if (op == "open_logs") {
        fs::create_directories(LOG_DIR());
        djcore::platform::open_with_desktop(LOG_DIR().string());
        return true;
    }
    if (op == "choose_folder") return choose_folder(arg_text(args, 0));
    if (op == "choose_audio_files") return choose_audio_files();
    for (const char* missing : NOT_BUILT) {
        if (op == missing) throw ApiError(501, "This tool is not available in this build yet.");
    }
    if (op.rfind("bc_", 0) == 0)
        throw ApiError(501, "The beat check is not available in this build yet.");
    if (op.rfind("sf_", 0) == 0)
        throw ApiError(501, "The originals finder is not available in this build yet.");
    throw ApiError(404, "No such operation: " + op);
}

}  // namespace korvel
