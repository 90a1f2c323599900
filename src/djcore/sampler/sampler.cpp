/*
 * Finds and writes samples from the stems of a stem file. sample_dir gathers stem files and calls
 * sample_one on each, logging and skipping any that throw. sample_one decodes the drums, other and
 * vocals streams and takes BPM and code from its arguments or the set folder's file names. It
 * estimates tempo and beat phase from the drums when needed, then collects riff candidates from
 * the other stem and phrase and shout candidates from the vocals. Analysis works on mono frames of
 * HOP samples, and extra candidates are requested so that ones failing quality_ok can be replaced
 * before the rest are written under numbered names.
 */
#include "djcore/sampler/sampler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>

#include "djcore/analyze/fft.hpp"
#include "djcore/analyze/tempo.hpp"
#include "djcore/common/rounding.hpp"

namespace djcore::sampler {

namespace fs = std::filesystem;

namespace {

// Flatness is measured over at most this many samples from the start of a clip.
constexpr std::size_t FLATNESS_SPAN = 16384;
// Vocal segments shorter than MIN_SEGMENT_S after padding are dropped, longer ones are cut to
// MAX_SEGMENT_S, and those of at most SHOUT_MAX_S count as shouts.
constexpr double MIN_SEGMENT_S = 0.25;
constexpr double MAX_SEGMENT_S = 6.0;
constexpr double SHOUT_MAX_S = 1.5;

// `from` and `to` are frame indices and each frame is two floats, so frames 10..20 copy floats
// 20..40.
Stereo slice(const Stereo& audio, std::size_t from, std::size_t to) {
    return Stereo(audio.begin() + std::ptrdiff_t(2 * from), audio.begin() + std::ptrdiff_t(2 * to));
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 within the range std::tolower accepts.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string without_prefix(const std::string& name) {
    // Only the first match is removed, and the anchored pattern can match only at the start.
    return std::regex_replace(name, _PREFIX_RE(), "", std::regex_constants::format_first_only);
}

}  // namespace

const std::regex& _PREFIX_RE() {
    // Built once on first use and shared by every caller.
    static const std::regex re(R"(^\d{2,3}(?:\.\d+)?\s*-\s*(?:\d{1,2}[AB]\s*-\s*)?)");
    return re;
}

// Riff sizes print as whole bars, other kinds with one decimal. A missing BPM prints as 000 and an
// empty code is left out. For example, track "X", riff, size 2, bpm 124, code "8A", index 1 gives
// "X - riff 2bar 1 (124 8A).wav".
std::string _name(const std::string& track, const std::string& kind, double size,
                  std::optional<int> bpm, const std::optional<std::string>& code, int index) {
    const std::string amount = kind == "riff" ? fmt::format("{}bar", static_cast<int>(size))
                                              : fmt::format("{:.1f}s", size);
    std::string tag = fmt::format("{:03d}", bpm.value_or(0));
    if (code && !code->empty()) tag += " " + *code;
    return fmt::format("{} - {} {} {} ({}).wav", track, kind, amount, index, tag);
}

std::vector<float> mono_of(std::span<const float> stereo) {
    // Averages left and right; a trailing odd float is ignored.
    std::vector<float> m(stereo.size() / 2);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return m;
}

// Computes the RMS of each whole HOP-sample frame, ignoring a shorter tail. Input shorter than one
// frame yields a single 0, so callers always get at least one value. The 1e-12 keeps each value
// positive for the logs taken from it.
std::vector<double> _frame_rms(std::span<const float> mono) {
    const std::size_t frames = mono.size() / HOP;
    if (frames == 0) return {0.0};
    std::vector<double> rms(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (std::size_t i = 0; i < HOP; ++i) sum += double(mono[f * HOP + i]) * mono[f * HOP + i];
        rms[f] = std::sqrt(sum / HOP + 1e-12);
    }
    return rms;
}

// Only rises in log loudness between consecutive frames count as onsets; frame 0 and every fall
// stay 0.
std::vector<double> _onset_env(std::span<const float> mono) {
    const auto rms = _frame_rms(mono);
    std::vector<double> env(rms.size(), 0.0);
    for (std::size_t i = 1; i < rms.size(); ++i) {
        env[i] = std::max(0.0, std::log(rms[i] + 1e-6) - std::log(rms[i - 1] + 1e-6));
    }
    return env;
}

// Autocorrelates the mean-removed onset envelope and picks the strongest lag among the beat
// periods that fall between high and low BPM.
int estimate_bpm(std::span<const float> drums_mono, double low, double high) {
    std::vector<double> env = _onset_env(drums_mono);
    const double mean = std::accumulate(env.begin(), env.end(), 0.0) / double(env.size());
    double var = 0;
    for (double& v : env) {
        v -= mean;
        var += v * v;
    }
    // A flat envelope, with no onsets, has no period.
    if (std::sqrt(var / double(env.size())) < 1e-6) return 0;
    const long n = static_cast<long>(env.size());
    // Lags are in frames. With SR 44100 and HOP 512, FPS is about 86.13, so 160 BPM gives lag
    // round(32.30) = 32 and 80 BPM gives round(64.60) = 65. Higher tempos have shorter lags, and
    // hi is clipped so every lag fits the envelope.
    const long lo = round_half_even_int(60 * FPS / high);
    const long hi = std::min<long>(round_half_even_int(60 * FPS / low), n - 1);
    // An envelope too short to hold the lag range gives 0.
    if (lo >= hi) return 0;
    // Lags far past the beat let the refinement below read the period off its multiples.
    const long reach = std::min<long>(n, 16 * hi);
    std::vector<double> acf(std::size_t(reach), 0.0);
    // The sum is unnormalised, so longer lags have fewer terms.
    for (long k = 0; k < reach; ++k) {
        double s = 0;
        for (long t = 0; t + k < n; ++t) s += env[std::size_t(t)] * env[std::size_t(t + k)];
        acf[std::size_t(k)] = s;
    }
    long best = lo;
    // Strict > keeps the smallest lag on ties, and lag hi itself is not tried.
    for (long k = lo; k < hi; ++k) {
        if (acf[std::size_t(k)] > acf[std::size_t(best)]) best = k;
    }
    // A whole lag spans about 3 BPM here: refine between lags, keeping the metrical level.
    double bpm = analyze::refine_tempo(acf, 60 * FPS / double(best), FPS);
    while (bpm < low) bpm *= 2;
    while (bpm > high) bpm /= 2;
    // Rounds half to even, so 124.5 gives 124.
    return static_cast<int>(round_half_even_int(bpm));
}

// Finds which frame offset within one beat period lines up best with the onsets. For each offset
// it sums the envelope at off, off + per_beat, off + 2·per_beat, and so on, keeping the largest
// sum, and returns that offset in samples. For example, 120 BPM gives per_beat 43.07 frames and 43
// offsets; a best offset of 5 returns 2560 samples.
std::size_t _beat_phase_samples(std::span<const float> drums_mono, double bpm) {
    const auto env = _onset_env(drums_mono);
    const double per_beat = 60 * FPS / bpm;
    // A period under one frame, or longer than the whole envelope, gives phase 0.
    if (per_beat < 1 || per_beat > double(env.size())) return 0;
    const long offsets = round_half_even_int(per_beat);
    long best = 0;
    double best_sum = -1;
    for (long off = 0; off < offsets; ++off) {
        double sum = 0;
        for (long k = 0;; ++k) {
            const long at = round_half_even_int(double(off) + double(k) * per_beat);
            if (at >= long(env.size())) break;
            sum += env[std::size_t(at)];
        }
        // Envelope values are never negative, so starting best_sum at -1 lets offset 0 win when
        // every sum is 0. Strict > keeps the earliest offset on ties.
        if (sum > best_sum) {
            best_sum = sum;
            best = off;
        }
    }
    return std::size_t(round_half_even_int(double(best) * HOP));
}

// Divides the geometric mean of the magnitude spectrum by its arithmetic mean, using a
// Hann-windowed start of the clip. The 1e-9 keeps the log finite for empty bins.
double _spectral_flatness(std::span<const float> mono) {
    const std::size_t n = std::min(mono.size(), FLATNESS_SPAN);
    // Clips under 1024 samples count as fully noisy, so they fail the tonal limits in quality_ok
    // and score 0 in extract_riffs.
    if (n < 1024) return 1.0;
    // Plans are cached by length inside RealFft, so the many windows of one length share one.
    analyze::RealFft fft(n);
    double* in = fft.input();
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann window falls to 0 at both ends, which reduces the spectral leakage that would
        // otherwise flatten the spectrum.
        in[i] = mono[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1)));
    }
    const double* power = fft.power();
    double log_sum = 0, sum = 0;
    for (std::size_t j = 0; j < fft.bins(); ++j) {
        const double mag = std::sqrt(power[j]) + 1e-9;
        log_sum += std::log(mag);
        sum += mag;
    }
    const double bins = double(fft.bins());
    return std::exp(log_sum / bins) / (sum / bins + 1e-12);
}

double clip_rms(std::span<const float> mono) {
    double sum = 0;
    for (float v : mono) sum += double(v) * v;
    // max with 1 avoids dividing by zero on an empty span, which then gives sqrt(1e-12) = 1e-6.
    return std::sqrt(sum / double(std::max<std::size_t>(mono.size(), 1)) + 1e-12);
}

bool quality_ok(std::span<const float> stereo, const std::string& kind) {
    const auto mono = mono_of(stereo);
    const double rms = clip_rms(mono);
    // Riffs need rms of at least 0.02 and flatness of at most 0.3. Vocals and shouts need at least
    // 0.01 and at most 0.55, and any other kind needs only rms of 0.008. Flatness is computed only
    // when the loudness test passes.
    if (kind == "riff") return rms >= 0.02 && _spectral_flatness(mono) <= 0.3;
    if (kind == "vocal" || kind == "shout") return rms >= 0.01 && _spectral_flatness(mono) <= 0.55;
    return rms >= 0.008;
}

// Scores every start s = start, start + step, and so on, while s + window < total. It sorts the
// starts best first, with ties going to the later start. It then greedily keeps starts lying at
// least `window` away from every start already kept, up to count.
std::vector<std::size_t> _pick_windows(const std::function<double(std::size_t)>& score,
                                       std::size_t total, std::size_t start, std::size_t step,
                                       std::size_t window, int count) {
    std::vector<std::pair<double, std::size_t>> scored;
    // The window < total test keeps the unsigned total - window from wrapping, and step > 0 keeps
    // the loop advancing.
    for (std::size_t s = start; window < total && s < total - window && step > 0; s += step) {
        scored.emplace_back(score(s), s);
    }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<std::size_t> taken;
    for (const auto& [value, s] : scored) {
        if (static_cast<int>(taken.size()) >= count) break;
        const bool apart = std::all_of(taken.begin(), taken.end(), [&](std::size_t t) {
            return (s > t ? s - t : t - s) >= window;
        });
        if (apart) taken.push_back(s);
    }
    return taken;
}

// Takes windows of `bars` bars of four beats, each starting on a beat counted from the phase, and
// scores them by loudness times tonality on the mono mix. Four times count are picked so that ones
// failing quality_ok leave room for others. For example, 124 BPM gives per_beat 21338.7 samples,
// step 21339 and a two-bar window of round(170709.7) = 170710.
std::vector<Candidate> extract_riffs(const Stereo& other, double bpm, std::size_t phase, int count,
                                     int bars) {
    const double per_beat = 60.0 / bpm * SR;
    const auto step = std::size_t(round_half_even_int(per_beat));
    const auto window = std::size_t(round_half_even_int(per_beat * 4 * bars));
    const std::size_t total = other.size() / 2;
    // No candidates when the window is shorter than one beat or the track is no longer than one
    // window.
    if (window < step || window >= total) return {};
    const auto mono = mono_of(other);
    const auto score = [&](std::size_t s) {
        const std::span<const float> w(mono.data() + s, window);
        // min with 1 keeps the tonality factor from going negative.
        return clip_rms(w) * (1.0 - std::min(_spectral_flatness(w), 1.0));
    };
    std::vector<Candidate> out;
    for (std::size_t s : _pick_windows(score, total, phase, step, window, count * 4)) {
        if (static_cast<int>(out.size()) >= count) break;
        Stereo clip = slice(other, s, s + window);
        if (quality_ok(clip, "riff")) out.push_back({"riff", double(bars), std::move(clip)});
    }
    return out;
}

// Marks frames within threshold_db of the loudest frame as voiced and bridges short gaps. It then
// cuts voiced runs into padded segments and returns long phrases and short shouts, each sorted
// loudest first.
std::vector<Candidate> extract_vocals(const Stereo& vocals, int phrases, int shouts,
                                      double threshold_db, double merge, double pad) {
    const auto mono = mono_of(vocals);
    const auto rms = _frame_rms(mono);
    // rms always holds at least one value, so max_element never returns end.
    const double top = *std::max_element(rms.begin(), rms.end());
    // A near-silent stem gives no candidates, and this also avoids dividing by a zero top.
    if (top < 0.0001) return {};
    const std::size_t n = rms.size();
    std::vector<bool> voiced(n);
    for (std::size_t i = 0; i < n; ++i)
        voiced[i] = 20 * std::log10(rms[i] / top + 1e-9) > threshold_db;

    // Short pauses inside a phrase are bridged; silence at either end stays silence.
    const auto bridge = std::size_t(round_half_even_int(merge * FPS));
    for (std::size_t i = 0; i < n;) {
        if (voiced[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !voiced[j]) ++j;
        if (i > 0 && j < n && j - i <= bridge)
            std::fill(voiced.begin() + long(i), voiced.begin() + long(j), true);
        i = j;
    }

    struct Segment {
        std::size_t from, to;
        float peak;
        double seconds;
    };
    std::vector<Segment> long_ones, short_ones;
    // pad 0.04 s adds 1764 samples on each side of a run.
    const auto pad_samples = std::size_t(round_half_even_int(pad * SR));
    const std::size_t total = mono.size();
    for (std::size_t a = 0; a < n;) {
        if (!voiced[a]) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b < n && voiced[b]) ++b;
        // Clamps at 0 rather than letting the unsigned start wrap.
        const std::size_t from = a * HOP > pad_samples ? a * HOP - pad_samples : 0;
        std::size_t to = std::min(total, b * HOP + pad_samples);
        a = b;
        // Segments under 0.25 s (11025 samples) after padding are dropped.
        if (double(to - from) < MIN_SEGMENT_S * SR) continue;
        // Longer segments keep their start and are cut to 6 s, which is 264600 samples.
        to = std::min(to, from + std::size_t(MAX_SEGMENT_S * SR));
        float peak = 0;
        for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(mono[i]));
        const double seconds = double(to - from) / SR;
        (seconds <= SHOUT_MAX_S ? short_ones : long_ones).push_back({from, to, peak, seconds});
    }
    // Higher peak first, then the longer segment; stable_sort keeps time order among exact ties.
    const auto loudest = [](const Segment& x, const Segment& y) {
        return x.peak != y.peak ? x.peak > y.peak : x.seconds > y.seconds;
    };
    std::stable_sort(long_ones.begin(), long_ones.end(), loudest);
    std::stable_sort(short_ones.begin(), short_ones.end(), loudest);
    std::vector<Candidate> out;
    const auto take = [&](const std::vector<Segment>& segs, int count, const char* kind) {
        for (int i = 0; i < count && i < static_cast<int>(segs.size()); ++i) {
            const Segment& s = segs[std::size_t(i)];
            // Size is seconds rounded to one decimal, as the sample name shows it.
            out.push_back({kind, round_half_even(s.seconds, 1), slice(vocals, s.from, s.to)});
        }
    };
    // Phrases come before shouts in the output, and each group is already ordered by peak.
    take(long_ones, phrases, "vocal");
    take(short_ones, shouts, "shout");
    return out;
}

// Looks in set_folder for an audio file whose name, prefix removed and lowercased, equals the
// track name treated the same way. It reads the leading BPM and optional code from that file's
// name. The first matching file, in directory order, whose name carries such a prefix wins. A
// missing folder or any iteration error leaves both values empty.
BpmCode _bpm_cam_from_dir(const fs::path& set_folder, const std::string& track) {
    std::error_code ec;
    if (!fs::is_directory(set_folder, ec)) return {};
    const std::string target = lower(without_prefix(track));
    // Group 1 is the two- or three-digit BPM; group 2 is an optional code of one or two digits
    // followed by A or B.
    static const std::regex lead(R"(^(\d{2,3})\s*-\s*(?:(\d{1,2}[AB])\b)?)");
    for (const auto& e : fs::directory_iterator(set_folder, ec)) {
        const std::string ext = lower(e.path().extension().string());
        if (ext != ".mp3" && ext != ".m4a" && ext != ".flac" && ext != ".wav") continue;
        const std::string stem = e.path().stem().string();
        if (lower(without_prefix(stem)) != target) continue;
        std::smatch m;
        if (std::regex_search(stem, m, lead)) {
            BpmCode out{std::stoi(m[1].str()), std::nullopt};
            if (m[2].matched) out.code = m[2].str();
            return out;
        }
    }
    return {};
}

std::string ffmpeg_or_default(const std::string& given) {
    std::error_code ec;
    return !given.empty() && fs::exists(given, ec) ? given : "ffmpeg";
}

int sample_one(const fs::path& stem, const std::optional<fs::path>& out_dir, std::optional<int> bpm,
               std::optional<std::string> code, const std::optional<Counts>& counts,
               const std::string& ffmpeg, const LogFn& log) {
    const Counts want = counts.value_or(DEFAULT_COUNTS);
    std::string track = stem.filename().string();
    // ".stem.mp4" is 9 characters, so "Song.stem.mp4" becomes "Song".
    if (track.ends_with(".stem.mp4")) track.resize(track.size() - 9);
    // The set folder is two levels above the stem file. Its audio files are searched for BPM and
    // code, and it holds the default samples folder.
    const fs::path set_folder = stem.parent_path().parent_path();
    // Only the missing values are taken from the folder; given ones are kept.
    if (!bpm || !code) {
        const BpmCode found = _bpm_cam_from_dir(set_folder, track);
        if (!bpm) bpm = found.bpm;
        if (!code) code = found.code;
    }
    const fs::path folder = out_dir.value_or(set_folder / "samples");
    const std::string tool = ffmpeg_or_default(ffmpeg);
    // Each stream is decoded whole at SR. A stream that cannot be decoded throws, and sample_dir
    // then skips the track.
    const Stereo drums = decode_stream(stem, DRUMS, tool);
    const Stereo other = decode_stream(stem, OTHER, tool);
    const Stereo vocals = decode_stream(stem, VOCALS, tool);

    const auto drums_mono = mono_of(drums);
    // A given BPM of 0 or less also triggers estimation. An estimate of 0 leaves bpm empty, so
    // riffs are skipped and names show 000.
    if (!bpm || *bpm <= 0) {
        const int estimated = estimate_bpm(drums_mono);
        bpm = estimated > 0 ? std::optional(estimated) : std::nullopt;
        log(fmt::format("  BPM estimated: {}", estimated));
    }
    const std::size_t phase = bpm ? _beat_phase_samples(drums_mono, *bpm) : 0;

    std::vector<Candidate> candidates;
    if (bpm) {
        candidates = extract_riffs(other, *bpm, phase, want.riff);
    } else {
        log("  no BPM -> riffs skipped");
    }
    // Three times the wanted phrases and shouts are extracted so that ones failing quality_ok can
    // be replaced.
    for (auto& c : extract_vocals(vocals, 3 * want.vocal, 3 * want.shout)) {
        candidates.push_back(std::move(c));
    }

    int written = 0, skipped = 0;
    // Counts accepted candidates per kind. Candidates arrive best first within each kind, so the
    // best passing ones are kept and numbered from 1.
    std::map<std::string, int> numbered;
    for (const auto& c : candidates) {
        const int limit = c.kind == "riff"    ? want.riff
                          : c.kind == "vocal" ? want.vocal
                                              : want.shout;
        // Any kind other than riff or vocal uses the shout limit.
        if (numbered[c.kind] >= limit) continue;
        if (!quality_ok(c.audio, c.kind)) {
            ++skipped;
            continue;
        }
        const int index = ++numbered[c.kind];
        // When write_wav returns false for a clip under two frames, that clip counts as neither
        // written nor skipped but still takes its index.
        if (write_wav(folder / _name(track, c.kind, c.size, bpm, code, index), c.audio)) ++written;
    }
    log(fmt::format("  {} samples -> {}", written, folder.string()));
    if (skipped > 0) log(fmt::format("  ({} skipped: quality too low)", skipped));
    return written;
}

// A single .stem.mp4 file is processed alone. Otherwise, stem files directly in path come first,
// then those in path/stems, each group sorted by path.
int sample_dir(const fs::path& path, const std::optional<fs::path>& out_dir, std::optional<int> bpm,
               const std::optional<std::string>& code, const std::optional<Counts>& counts,
               const std::string& ffmpeg, const LogFn& log, const ProgressFn& progress) {
    std::vector<fs::path> files;
    std::error_code ec;
    const auto is_stem = [](const fs::path& p) {
        return p.filename().string().ends_with(".stem.mp4");
    };
    if (fs::is_regular_file(path, ec) && is_stem(path)) {
        files.push_back(path);
    } else {
        // A missing folder simply adds nothing; errors go to ec and are not reported.
        for (const fs::path& folder : {path, path / "stems"}) {
            std::vector<fs::path> found;
            if (fs::is_directory(folder, ec)) {
                for (const auto& e : fs::directory_iterator(folder, ec)) {
                    if (is_stem(e.path())) found.push_back(e.path());
                }
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        }
    }
    if (files.empty()) {
        log("No .stem.mp4 files found.");
        return 0;
    }
    int made = 0;
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        log(fmt::format("[{}/{}] samples: {}", i + 1, n,
                        files[std::size_t(i)].filename().string()));
        // A failing track is logged and the rest continue; progress is reported either way.
        try {
            made += sample_one(files[std::size_t(i)], out_dir, bpm, code, counts, ffmpeg, log);
        } catch (const std::exception& e) {
            log(std::string("  skipped: ") + e.what());
        }
        if (progress) progress(i + 1, n);
    }
    log(fmt::format("Done: {} samples from {} track(s).", made, n));
    return made;
}

}  // namespace djcore::sampler
