#include "djcore/stems/club.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "djcore/common/scratch_folder.hpp"
#include "djcore/mixxxdb/club.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/process/process.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/stems/float_wav.hpp"
#include "djcore/stems/separate.hpp"
#include "djcore/stems/stem_container.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/stems/stem_files.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

namespace {

constexpr float DRUM_GAIN = 1.26f;   // +2 dB
constexpr float VOCAL_GAIN = 0.84f;  // −1.5 dB
constexpr float DUCK_DEPTH = 0.5f;   // the bass at half level on a full kick
constexpr float CEILING = 0.98f;

// The kick's envelope: the drums low-passed (one pole at about 150 Hz), rectified, with a fast
// attack and a 60 ms release, scaled to its own peak.
std::vector<float> kick_envelope(const std::vector<float>& drums, int rate) {
    const std::size_t frames = drums.size() / 2;
    const float lp = 1.0f - std::exp(-2.0f * 3.14159265f * 150.0f / float(rate));
    const float release = std::exp(-1.0f / (0.06f * float(rate)));
    std::vector<float> env(frames);
    float low = 0, level = 0, peak = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        low += lp * (0.5f * (drums[2 * i] + drums[2 * i + 1]) - low);
        const float a = std::fabs(low);
        level = a > level ? a : level * release;
        env[i] = level;
        peak = std::max(peak, level);
    }
    if (peak > 0) {
        for (float& e : env) e /= peak;
    }
    return env;
}

// One gain per frame that keeps the mix under the ceiling: instant attack, 50 ms release.
std::vector<float> limiter_gain(const std::vector<float>& mix, int rate) {
    const std::size_t frames = mix.size() / 2;
    const float release = std::exp(-1.0f / (0.05f * float(rate)));
    std::vector<float> gain(frames);
    float g = 1.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(mix[2 * i]), std::fabs(mix[2 * i + 1]));
        const float need = peak > CEILING ? CEILING / peak : 1.0f;
        g = need < g ? need : 1.0f - (1.0f - g) * release;
        g = std::min(g, need);
        gain[i] = g;
    }
    return gain;
}

}  // namespace

void groove_edit(const fs::path& stem, const fs::path& out, const std::string& ffmpeg) {
    const int rate = sampler::SR;
    std::array<std::vector<float>, 4> parts;
    for (int s = 0; s < 4; ++s)
        parts[std::size_t(s)] = sampler::decode_stream(stem, s + 1, ffmpeg, rate);
    const std::size_t length = sampler::decode_stream(stem, 0, ffmpeg, rate).size();
    for (auto& p : parts) p.resize(length, 0.0f);

    auto& [drums, bass, other, vocals] = parts;
    const auto kick = kick_envelope(drums, rate);
    for (std::size_t i = 0; i < length; ++i) {
        drums[i] *= DRUM_GAIN;
        bass[i] *= 1.0f - DUCK_DEPTH * kick[i / 2];
        vocals[i] *= VOCAL_GAIN;
    }
    std::vector<float> mix(length);
    for (std::size_t i = 0; i < length; ++i) mix[i] = drums[i] + bass[i] + other[i] + vocals[i];
    // The same gain on every stream keeps the stems adding up to the master.
    const auto gain = limiter_gain(mix, rate);
    for (std::size_t i = 0; i < length; ++i) {
        mix[i] *= gain[i / 2];
        for (auto& p : parts) p[i] *= gain[i / 2];
    }

    const ScratchFolder scratch("djclub-",
                                "Cannot create a temporary folder — check the free space.");
    StemSources sources{scratch.path() / "master.wav", {}};
    FloatWavWriter master(sources.master, rate);
    master.append(mix);
    master.close();
    for (std::size_t s = 0; s < 4; ++s) {
        sources.stems[s] = scratch.path() / (std::string(STEM_PARTS[s].name) + ".wav");
        FloatWavWriter w(sources.stems[s], rate);
        w.append(parts[s]);
        w.close();
    }
    mux_stem_file(sources, out, "club edit", ffmpeg);
}

std::optional<fs::path> make_club_edit(const fs::path& stem,
                                       const std::optional<fs::path>& set_folder,
                                       const LogFn& log) {
    const auto python = groove_python();
    std::error_code ec;
    if (!python || !fs::exists(GROOVE_WORKER(), ec)) {
        log("Club edit skipped (stems venv/worker not available).");
        return std::nullopt;
    }
    const fs::path club = tags::_club_file_for(stem, set_folder);
    if (is_made(club)) return club;
    fs::create_directories(club.parent_path(), ec);
    int status = -1;
    try {
        status = process::_stream({python->string(), GROOVE_WORKER().string(), stem.string(),
                                   club.string(), "--ffmpeg", tools::FFMPEG()},
                                  log, {.env = _stem_env()});
    } catch (const process::SpawnError&) {
        status = -1;
    }
    if (status != 0 || !is_made(club)) {
        fs::remove(club, ec);
        log("  club edit failed: " + stem.filename().string());
        return std::nullopt;
    }
    tags::_copy_club_tags(stem, club, log);
    return club;
}

int make_club_dir(const fs::path& set_folder, const std::optional<std::string>& set_name,
                  const LogFn& log, const ProgressFn& progress) {
    const auto stems = list_stems(set_folder);
    if (!stems) {
        log("No stems folder found — club edits skipped.");
        return 0;
    }
    const int n = static_cast<int>(stems->size());
    int made = 0;
    for (int i = 0; i < n; ++i) {
        const fs::path& s = (*stems)[std::size_t(i)].path;
        log(fmt::format("[{}/{}] club edit: {} …", i + 1, n, s.filename().string()));
        if (make_club_edit(s, set_folder, log)) ++made;
        if (progress) progress(i + 1, n);
    }
    log(fmt::format("{}/{} club edits made (subfolder 'club').", made, n));
    if (made > 0) mixxxdb::add_club_to_mixxx(set_folder, set_name, log);
    return made;
}

int make_club_playlist(const std::string& playlist, const LogFn& log, const ProgressFn& progress) {
    std::vector<fs::path> stems;
    for (const auto& f : mixxxdb::playlist_stem_files(playlist, log)) {
        if (!is_stem_file(f) || f.filename().string().ends_with(" (club).stem.mp4")) continue;
        if (std::find(stems.begin(), stems.end(), f) == stems.end()) stems.push_back(f);
    }
    if (stems.empty()) {
        log("No stems in this playlist — club edits skipped.");
        return 0;
    }
    const int n = static_cast<int>(stems.size());
    int made = 0;
    for (int i = 0; i < n; ++i) {
        const fs::path& s = stems[std::size_t(i)];
        log(fmt::format("[{}/{}] club edit: {} …", i + 1, n, s.filename().string()));
        if (make_club_edit(s, std::nullopt, log)) ++made;
        if (progress) progress(i + 1, n);
    }
    log(fmt::format("{}/{} club edits made (subfolder 'club' per set).", made, n));
    if (made > 0) mixxxdb::add_club_to_mixxx(std::nullopt, playlist, log);
    return made;
}

}  // namespace djcore::stems
