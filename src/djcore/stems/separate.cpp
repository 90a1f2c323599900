/*
 * Turns audio files into stem files and records them in the Mixxx library. split_one_stem skips
 * tracks whose stem file is already made. Otherwise it runs the demucs worker in the stem Python
 * environment, first getting a vocals track from the UVR worker for hybrid presets. Without that
 * environment it falls back to split_one_dsp, which streams the mix through the built-in splitter
 * into float WAVs and muxes them. Tags are copied onto each new stem file. The folder and playlist
 * entry points loop through split_each, then update colours, playlists and hidden originals.
 */
#include "djcore/stems/separate.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <set>

#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/scratch_folder.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/mixxxdb/stems.hpp"
#include "djcore/process/process.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/stems/dsp_splitter.hpp"
#include "djcore/stems/float_wav.hpp"
#include "djcore/stems/presets.hpp"
#include "djcore/stems/stem_container.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/keep_awake.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

namespace {

const char* const SCRATCH_FAILURE = "Cannot create a temporary folder — check the free space.";

// Logs each non-blank line indented by two spaces, with trailing CR and spaces cut. The <= bound
// lets text after the last newline be logged too.
void log_lines(const std::string& text, const LogFn& log) {
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) log("  " + line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

// Trailing newlines and spaces are cut first, so text ending in "error: x" plus newlines gives
// "error: x"; this becomes the failure reason taken from the worker's stderr.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    const auto nl = t.find_last_of('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Truncates: 5400 s gives 90 and 59 s gives 0.
int whole_minutes(double seconds) {
    return static_cast<int>(seconds / 60);
}

std::vector<std::string> worker_args(const fs::path& python, const fs::path& audio,
                                     const fs::path& out, const std::string& model,
                                     const std::string& device, const StemPreset* preset,
                                     const std::optional<fs::path>& vocals) {
    std::vector<std::string> argv = {python.string(), STEM_WORKER().string(),
                                     audio.string(),  out.string(),
                                     "--model",       model,
                                     "--device",      device};
    // Shifts and overlap are passed only when the preset sets them; demucs_fast, for example, adds
    // --shifts 0 --overlap 0.1.
    if (preset && preset->shifts)
        argv.insert(argv.end(), {"--shifts", std::to_string(*preset->shifts)});
    if (preset && preset->overlap)
        argv.insert(argv.end(), {"--overlap", fmt::format("{}", *preset->overlap)});
    if (vocals) argv.insert(argv.end(), {"--vocals", vocals->string()});
    return argv;
}

// The demucs worker for one track; true when it left a stem file that counts as made.
bool run_stem_worker(const std::vector<std::string>& argv, const fs::path& out, double timeout,
                     const LogFn& log) {
    try {
        const auto r =
            process::_run(argv, {.timeout = timeout, .env = _stem_env(), .cancellable = true});
        log_lines(r.out, log);
        // Success needs both exit code 0 and an output file larger than MIN_STEM_BYTES. Otherwise
        // stderr's last line, cut to 200 characters, is logged as the reason.
        if (r.returncode == 0 && is_made(out)) return true;
        std::string reason = last_line(r.err);
        if (reason.empty()) reason = "unknown error";
        log("  stem splitting failed: " + reason.substr(0, 200));
    } catch (const process::TimeoutExpired&) {
        log(fmt::format("  skipped: longer than {} min (very long track or demucs problem).",
                        whole_minutes(timeout)));
    } catch (const process::SpawnError& e) {
        log(std::string("  stem splitting failed: ") + e.what());
    }
    // Whatever a failed or killed worker left would pass for a made file next time.
    djcore::remove_quietly(out);
    return false;
}

void copy_tags(const fs::path& stem, const fs::path& audio, const LogFn& log) {
    // A tag failure is only logged; the stem file stays and still counts as made.
    try {
        tags::copy_tags_to_stem(stem, audio, log);
    } catch (const std::exception& e) {
        log(std::string("  metadata could not be written: ") + e.what());
    }
}

int split_each(const std::vector<fs::path>& files, const SplitOptions& options, const LogFn& log,
               const ProgressFn& progress) {
    int made = 0;
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& f = files[std::size_t(i)];
        log(fmt::format("[{}/{}] making stems: {} …", i + 1, n, f.filename().string()));
        // Counts every track that ends with a stem file, including ones made earlier. Progress
        // advances for every track.
        if (split_one_stem(f, std::nullopt, options, log)) ++made;
        if (progress) progress(i + 1, n);
    }
    return made;
}

}  // namespace

bool is_made(const fs::path& path) {
    std::error_code ec;
    // A file at or under MIN_STEM_BYTES counts as not made, so leftovers are redone; errors such
    // as a missing file give false.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > MIN_STEM_BYTES;
}

std::optional<fs::path> separate_uvr_vocals(const fs::path& audio, const std::string& vocal_model,
                                            const fs::path& out_dir, const LogFn& log,
                                            double timeout) {
    // Without a UVR environment there is no vocals file, and demucs separates the vocals itself.
    const auto python = uvr_python();
    if (!python) return std::nullopt;
    const fs::path models = _uvr_model_dir();
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    fs::create_directories(models, ec);
    Environment env = _stem_env();
    env["UVR_MODEL_DIR"] = models.string();
    try {
        const auto r = process::_run({python->string(), UVR_WORKER().string(), audio.string(),
                                      out_dir.string(), vocal_model, models.string()},
                                     {.timeout = timeout, .env = env, .cancellable = true});
        std::optional<fs::path> vocals;
        // The worker reports its result as a VOCALS= line on either stream; the last such line
        // wins, and every other line is logged.
        for (const std::string& text : {r.out, r.err}) {
            std::size_t at = 0;
            while (at < text.size()) {
                auto end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(at, end - at);
                at = end + 1;
                if (line.starts_with("VOCALS=")) {
                    std::string v = line.substr(7);
                    v.erase(0, v.find_first_not_of(" \t\r"));
                    v.erase(v.find_last_not_of(" \t\r") + 1);
                    vocals = fs::path(v);
                } else {
                    log_lines(line, log);
                }
            }
        }
        // The reported path must exist, as well as the exit code being 0.
        if (r.returncode == 0 && vocals && fs::exists(*vocals, ec)) return vocals;
        log("  UVR vocals failed; falling back to Demucs vocals.");
    } catch (const process::TimeoutExpired&) {
        log(fmt::format("  UVR skipped: longer than {} min.", whole_minutes(timeout)));
    } catch (const std::exception& e) {
        log(std::string("  UVR vocals failed: ") + e.what());
    }
    return std::nullopt;
}

bool split_one_dsp(const fs::path& audio, const fs::path& out, const LogFn& log) {
    try {
        const std::string ffmpeg = tools::FFMPEG();
        const djcore::ScratchFolder scratch("djstems-", SCRATCH_FAILURE);
        StemSources sources{audio, {}};
        std::vector<FloatWavWriter> writers;
        // One float WAV per stem in STEM_PARTS order, inside a scratch folder that is removed when
        // this function returns, after muxing.
        for (std::size_t s = 0; s < STEM_PARTS.size(); ++s) {
            sources.stems[s] = scratch.path() / (std::string(STEM_PARTS[s].name) + ".wav");
            writers.emplace_back(sources.stems[s], sampler::SR);
        }
        {
            // The mix is decoded as the splitter reads it and the stems go to disk as they are
            // made, so no whole track is ever held.
            // The pieces cover the mix exactly once: they count its frames for the mux.
            sampler::StreamReader mix(audio, 0, ffmpeg);
            // The reader exists only in this scope, so it is gone before the writers close. Each
            // piece adds its float count / 2 stereo frames to the frame total.
            sources.master_frames = 0;
            split_dsp(mix.source(), sampler::SR,
                      [&](const std::array<std::span<const float>, 4>& piece) {
                          for (std::size_t s = 0; s < writers.size(); ++s)
                              writers[s].append(piece[s]);
                          *sources.master_frames += piece[0].size() / 2;
                      });
        }
        // Each header gets its final size before the WAVs are muxed.
        for (auto& w : writers) w.close();
        mux_stem_file(sources, out, DSP_SPLITTER_LABEL, ffmpeg);
        return true;
    } catch (const std::exception& e) {
        // Any failure, including a throwing close or mux, removes the partial output so is_made
        // cannot accept it later.
        djcore::remove_quietly(out);
        log(std::string("  stem splitting failed: ") + e.what());
        return false;
    }
}

std::optional<fs::path> split_one_stem(const fs::path& audio,
                                       const std::optional<fs::path>& out_dir,
                                       const SplitOptions& options, const LogFn& log) {
    // An unknown preset key falls back to the default preset. With no preset, the model comes from
    // options.model and no shifts, overlap or UVR step apply.
    const StemPreset* preset = options.preset ? &stem_preset(*options.preset) : nullptr;
    const std::string model = preset ? preset->demucs_model : options.model;
    const fs::path folder = out_dir.value_or(audio.parent_path() / "stems");
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path out = tags::_stem_file_for(audio, folder);
    // An already made stem file is returned without redoing the work.
    if (is_made(out)) return out;

    const auto python = stems_available() ? stems_python() : std::nullopt;
    // The keep_awake guard is held until the function returns, across UVR and demucs or the DSP
    // path.
    const auto awake = tools::keep_awake();
    if (!python) {
        if (!split_one_dsp(audio, out, log)) return std::nullopt;
        copy_tags(out, audio, log);
        return out;
    }
    std::optional<fs::path> vocals;
    std::optional<djcore::ScratchFolder> uvr_dir;
    // The UVR scratch folder must outlive the demucs run, which reads the vocals file from it; it
    // is released right after.
    if (preset && preset->hybrid() && uvr_available()) {
        uvr_dir.emplace("djuvr-", SCRATCH_FAILURE);
        log(fmt::format("  UVR vocals ({}) …", preset->vocal_model));
        vocals = separate_uvr_vocals(audio, preset->vocal_model, uvr_dir->path(), log);
    }
    // An empty device option lets stem_device() choose.
    const std::string device = options.device.empty() ? stem_device() : options.device;
    const bool ok = run_stem_worker(worker_args(*python, audio, out, model, device, preset, vocals),
                                    out, options.timeout, log);
    uvr_dir.reset();
    if (!ok) return std::nullopt;
    copy_tags(out, audio, log);
    return out;
}

std::string model_note(const SplitOptions& options) {
    // Text logged before a batch: the DSP note when no stem environment exists, the preset's label
    // when a preset is set, and nothing otherwise.
    if (!stems_available()) return DSP_MODEL_NOTE;
    if (options.preset) return std::string("Stem model: ") + stem_preset(*options.preset).label;
    return "";
}

int split_stems_dir(const fs::path& folder, const SplitOptions& options, const LogFn& log,
                    const ProgressFn& progress) {
    if (const std::string note = model_note(options); !note.empty()) log(note);
    const auto files = tools::_audio_files(folder);
    const int made = split_each(files, options, log, progress);
    log(fmt::format("{}/{} stem files made (subfolder 'stems', load them in Mixxx 2.7).", made,
                    files.size()));
    // The library updates run even when no track was split.
    mixxxdb::mark_stems_color(folder, mixxxdb::STEM_COLOR, log);
    mixxxdb::swap_playlist_to_stems(folder, std::nullopt, log);
    mixxxdb::hide_originals_with_stems(folder, log);
    return made;
}

int split_stems_playlist(const std::string& playlist, const SplitOptions& options, const LogFn& log,
                         const ProgressFn& progress,
                         const std::optional<std::vector<fs::path>>& files) {
    // Files passed in take the place of the playlist's own tracks.
    const auto tracks = files ? *files : mixxxdb::playlist_audio_files(playlist, log);
    if (tracks.empty()) {
        log("No tracks to make stems from in this playlist.");
        return 0;
    }
    if (const std::string note = model_note(options); !note.empty()) log(note);
    const int made = split_each(tracks, options, log, progress);
    log(fmt::format("{}/{} stem files made (load them in Mixxx 2.7).", made, tracks.size()));
    mixxxdb::swap_playlist_files_to_stems(playlist, tracks, log);
    // Each folder is marked once, however many tracks it holds.
    std::set<fs::path> folders;
    for (const auto& t : tracks) folders.insert(t.parent_path());
    for (const auto& f : folders) {
        mixxxdb::mark_stems_color(f, mixxxdb::STEM_COLOR, log);
        mixxxdb::hide_originals_with_stems(f, log);
    }
    return made;
}

}  // namespace djcore::stems
