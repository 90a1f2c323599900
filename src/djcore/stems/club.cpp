/*
 * Makes club edits of stem files. plan_club_edit reads the drums and master once to learn the
 * master's length and the peak of the kick envelope. edit_club_blocks then reads the four stems
 * again and boosts the drums, lowers the vocals, and ducks the bass by the kick envelope scaled to
 * that peak. It sums them into a new master and applies one limiter gain to all five streams.
 * groove_edit drives both passes from ffmpeg decoders and muxes five float WAVs. make_club_edit
 * runs an external worker instead, and make_club_dir and make_club_playlist loop it and register
 * results through mixxxdb.
 */
#include "djcore/stems/club.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
// With k scaled to 0..1, the bass gain is 1 − 0.5·k: 1 in silence and 0.5 at the kick peak.
constexpr float DUCK_DEPTH = 0.5f;   // the bass at half level on a full kick
constexpr float CEILING = 0.98f;

// The kick's envelope, one frame at a time: the drums low-passed (one pole at about 150 Hz),
// rectified, with a fast attack and a 60 ms release.
class KickFollower {
  public:
    // At a rate of 44100, lp_ = 1 − e^(−2π·150/44100) ≈ 0.0211. release_ ≈ 0.99962 per frame,
    // which brings the level down to 1/e after 0.06·44100 = 2646 frames.
    explicit KickFollower(int rate)
        : lp_(1.0f - std::exp(-2.0f * 3.14159265f * 150.0f / float(rate))),
          release_(std::exp(-1.0f / (0.06f * float(rate)))) {}

    // The filter state persists across calls. Both passes start a fresh follower and feed it the
    // drum frames in the same order, which is why the first pass's peak can scale the second
    // pass's envelope.
    float next(float left, float right) {
        low_ += lp_ * (0.5f * (left + right) - low_);
        const float a = std::fabs(low_);
        level_ = a > level_ ? a : level_ * release_;
        return level_;
    }

  private:
    float lp_, release_;
    float low_ = 0, level_ = 0;
};

// The gain that keeps the mix under the ceiling, one frame at a time: instant attack, 50 ms
// release. It looks at no later frame, so working in blocks changes nothing.
class Limiter {
  public:
    explicit Limiter(int rate) : release_(std::exp(-1.0f / (0.05f * float(rate)))) {}

    // need is the gain that brings this frame to CEILING; for example, a peak of 1.225 gives 0.8.
    // A lower need is taken at once. Otherwise the gap to 1 shrinks by release_, for example 0.8 →
    // 1 − 0.2·release_. The min keeps that recovery from letting this frame pass the ceiling.
    float next(float left, float right) {
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float need = peak > CEILING ? CEILING / peak : 1.0f;
        g_ = need < g_ ? need : 1.0f - (1.0f - g_) * release_;
        g_ = std::min(g_, need);
        return g_;
    }

  private:
    float release_;
    float g_ = 1.0f;
};

// Reads `frames` frames into the front of `buf`; what the source no longer has is silence.
std::span<float> read_padded(const sampler::SampleSource& source, std::vector<float>& buf,
                             std::size_t frames) {
    // Sources return floats written, not frames. Everything after `got` is zeroed, so a stem that
    // ends early becomes silence.
    const std::span<float> part = std::span(buf).first(2 * frames);
    const std::size_t got = source(part);
    std::fill(part.begin() + std::ptrdiff_t(got), part.end(), 0.0f);
    return part;
}

}  // namespace

// Each block adds got_master/2 frames, and the loop stops at the first short master read. For
// example, with 65536-frame blocks and a master of 100000 frames, the second read gives 68928
// floats, so the total is 65536 + 34464 = 100000.
ClubPlan plan_club_edit(const sampler::SampleSource& drums, const sampler::SampleSource& master,
                        int rate, std::size_t block_frames) {
    std::vector<float> d(2 * block_frames), m(2 * block_frames);
    KickFollower kick(rate);
    ClubPlan plan;
    for (;;) {
        const std::size_t got_drums = drums(d);
        const std::size_t got_master = master(m);
        // Drums past the master's end are cut; past their own end the envelope only falls.
        for (std::size_t i = 0; i < std::min(got_drums, got_master) / 2; ++i)
            plan.kick_peak = std::max(plan.kick_peak, kick.next(d[2 * i], d[2 * i + 1]));
        plan.frames += got_master / 2;
        if (got_master < m.size()) return plan;
    }
}

// n is the smaller of the block size and the frames left, so the last block is short and the total
// is exactly plan.frames. Stems are edited in place in their buffers, and those buffers are what
// is emitted.
void edit_club_blocks(const std::array<sampler::SampleSource, 4>& stems, const ClubPlan& plan,
                      int rate, const ClubBlockFn& emit, std::size_t block_frames) {
    std::array<std::vector<float>, 4> bufs;
    for (auto& b : bufs) b.resize(2 * block_frames);
    std::vector<float> mix_buf(2 * block_frames);
    KickFollower kick(rate);
    Limiter limiter(rate);
    for (std::size_t done = 0; done < plan.frames;) {
        const std::size_t n = std::min(block_frames, plan.frames - done);
        std::array<std::span<float>, 4> parts;
        for (std::size_t s = 0; s < 4; ++s) parts[s] = read_padded(stems[s], bufs[s], n);
        // The stems array must be in drums, bass, other, vocals order; groove_edit reads stream s
        // + 1 for stems[s].
        auto& [drums, bass, other, vocals] = parts;
        const std::span<float> mix = std::span(mix_buf).first(2 * n);
        for (std::size_t f = 0; f < n; ++f) {
            float k = kick.next(drums[2 * f], drums[2 * f + 1]);
            // An all-silent drum track leaves kick_peak at 0 and k unscaled. Otherwise, for
            // example, k = 0.3 with a peak of 0.6 becomes 0.5, and the bass gain becomes 0.75.
            if (plan.kick_peak > 0) k /= plan.kick_peak;
            for (std::size_t i = 2 * f; i < 2 * f + 2; ++i) {
                drums[i] *= DRUM_GAIN;
                bass[i] *= 1.0f - DUCK_DEPTH * k;
                vocals[i] *= VOCAL_GAIN;
                mix[i] = drums[i] + bass[i] + other[i] + vocals[i];
            }
            // The same gain on every stream keeps the stems adding up to the master.
            const float g = limiter.next(mix[2 * f], mix[2 * f + 1]);
            for (std::size_t i = 2 * f; i < 2 * f + 2; ++i) {
                mix[i] *= g;
                for (auto& p : parts) p[i] *= g;
            }
        }
        // Index 0 is the new master and 1–4 are the stems; groove_edit's writers follow this
        // order. The spans are only valid during the call, because the next block overwrites the
        // buffers.
        emit({mix, drums, bass, other, vocals});
        done += n;
    }
}

// Stream 0 is the master and streams 1–4 are the stems. The first pass's decoders sit in their own
// scope so they end before the second pass starts. Writers are closed only after the second-pass
// readers are destroyed, and only then muxed.
void groove_edit(const fs::path& stem, const fs::path& out, const std::string& ffmpeg) {
    const int rate = sampler::SR;
    ClubPlan plan;
    {
        sampler::StreamReader drums(stem, 1, ffmpeg, rate);
        sampler::StreamReader master(stem, 0, ffmpeg, rate);
        plan = plan_club_edit(drums.source(), master.source(), rate);
    }
    const ScratchFolder scratch("djclub-",
                                "Cannot create a temporary folder — check the free space.");
    StemSources sources{scratch.path() / "master.wav", {}, plan.frames};
    std::vector<FloatWavWriter> writers;
    writers.emplace_back(sources.master, rate);
    for (std::size_t s = 0; s < 4; ++s) {
        sources.stems[s] = scratch.path() / (std::string(STEM_PARTS[s].name) + ".wav");
        writers.emplace_back(sources.stems[s], rate);
    }
    {
        // The four stems are decoded side by side, each by its own ffmpeg, as the edit reads them.
        std::vector<std::unique_ptr<sampler::StreamReader>> readers;
        std::array<sampler::SampleSource, 4> stems;
        for (int s = 0; s < 4; ++s) {
            readers.push_back(std::make_unique<sampler::StreamReader>(stem, s + 1, ffmpeg, rate));
            stems[std::size_t(s)] = readers.back()->source();
        }
        edit_club_blocks(stems, plan, rate, [&](const std::array<std::span<const float>, 5>& p) {
            for (std::size_t i = 0; i < writers.size(); ++i) writers[i].append(p[i]);
        });
    }
    for (auto& w : writers) w.close();
    mux_stem_file(sources, out, "club edit", ffmpeg);
}

// An existing club file is returned without rerunning the worker. A spawn error counts as a failed
// exit, and the output is removed whenever the exit code is non-zero or the result is not made.
// Tags are copied only after success.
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
    // One failed edit does not stop the others, and progress is reported after each file.
    // Registration through mixxxdb happens only if at least one edit was made.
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
        // Non-stem files and earlier club outputs are skipped, and duplicates are dropped while
        // the playlist order is kept.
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
