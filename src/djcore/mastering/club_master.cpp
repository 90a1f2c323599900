/*
 * Turns master settings into an ffmpeg filter chain and runs one ffmpeg pass per track that
 * filters, encodes FLAC into a temporary file and measures the filtered signal. The chain string
 * is both the filter and, through mastering_meta, the MASTERING tag, so the tag records exactly
 * what ran. The temp file is renamed onto the .flac destination only after a clean exit. The
 * loudness is then parsed from ffmpeg's stderr.
 */
#include "djcore/mastering/club_master.hpp"

#include <fmt/format.h>

#include <cmath>

#include "djcore/common/f32_samples.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/process/process.hpp"

namespace djcore::mastering {

namespace fs = std::filesystem;

// Whole values print as integers (4.0 → "4"). Others use fmt's shortest form and get ".0" when
// that form has no point, exponent or inf/nan letters: 80.0 → "80" → "80.0", while 2.5 stays
// "2.5".
std::string format_number(const Number& n) {
    if (n.whole) return fmt::format("{}", static_cast<long long>(n.value));
    std::string s = fmt::format("{}", n.value);
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

std::string build_filter(const MasterSettings& s) {
    // The 28 Hz high-pass always leads. The optional stages follow in this fixed order, and a zero
    // bass or treble gain leaves its stage out.
    std::string chain = "highpass=f=28";
    if (s.comp) chain += ",acompressor=threshold=-12dB:ratio=2:attack=20:release=250:makeup=1";
    if (s.bass.value != 0) {
        chain += ",bass=g=" + format_number(s.bass) + ":f=" + format_number(s.bass_freq);
    }
    if (s.virtualbass) chain += ",virtualbass=cutoff=250:strength=2.5";
    if (s.treble.value != 0) {
        chain += ",treble=g=" + format_number(s.treble) + ":f=" + format_number(s.treble_freq);
    }
    if (s.loudnorm) {
        chain += ",loudnorm=I=" + format_number(s.loud) + ":TP=" + format_number(s.tp) + ":LRA=11";
    } else {
        // Without loudnorm, the true-peak dB becomes alimiter's linear limit: tp = -1.0 gives
        // 10^(-1/20) ≈ 0.8913.
        chain +=
            fmt::format(",alimiter=limit={:.4f}:level=false", std::pow(10.0, s.tp.value / 20.0));
    }
    return chain;
}

std::string mastering_meta(const std::string& filter) {
    return "club_master | " + filter + " | c:a=flac (lossless)";
}

namespace {

// With "-loglevel level+info" every message carries its level; the last error is what failed.
std::string last_error_line(const std::string& err) {
    std::string found;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        for (const char* level : {"[error] ", "[fatal] ", "[panic] "}) {
            // Each matching line overwrites found, so the last error, fatal or panic line wins,
            // without its level tag.
            if (const auto at = line.find(level); at != std::string::npos)
                found = line.substr(at + std::string(level).size());
        }
        start = end + 1;
    }
    return strip(found);
}

}  // namespace

MasterOutcome master_one(const std::string& ffmpeg, const fs::path& source,
                         const fs::path& destination, const std::string& filter,
                         const std::string& /*bitrate*/, int analysis_rate) {
    fs::path dest = destination;
    dest.replace_extension(".flac");
    fs::path temp = dest;
    temp += ".tmp.flac";
    // One decode feeds two branches: the encoder and an EBU R 128 measurement of exactly the
    // samples it encodes (FLAC is lossless, so the file measures the same).
    const bool tap = analysis_rate > 0;
    // asplit feeds the encoder [master], the meter [measure] and, with a tap, [tap]; its count of
    // 3 or 2 must match the labels that follow.
    const std::string graph = "[0:a:0]" + filter + (tap ? ",asplit=3" : ",asplit=2") +
                              "[master][measure]" + (tap ? "[tap]" : "") + ";[measure]" +
                              analyze::ebur128_filter_arg() + "[measured]";
    MasterOutcome outcome;
    std::string err;
    int code = -1;
    try {
        // [measured] goes to a null output in the same pass, so the meter's summary ends up in
        // stderr for parse_loudness_summary.
        std::vector<std::string> argv = {ffmpeg,
                                         "-y",
                                         "-hide_banner",
                                         "-nostats",
                                         "-loglevel",
                                         "level+info",
                                         "-i",
                                         source.string(),
                                         "-filter_complex",
                                         graph,
                                         "-map",
                                         "[master]",
                                         "-map",
                                         "0:v?",
                                         "-c:a",
                                         "flac",
                                         "-c:v",
                                         "copy",
                                         "-map_metadata",
                                         "0",
                                         "-metadata",
                                         "MASTERING=" + mastering_meta(filter),
                                         temp.string(),
                                         "-map",
                                         "[measured]",
                                         "-f",
                                         "null",
                                         "-"};
        if (tap) {
            // The tap output is mixed down to mono at analysis_rate and sent to stdout, where the
            // collector gathers it.
            argv.insert(argv.end(),
                        {"-map", "[tap]", "-ac", "1", "-ar", std::to_string(analysis_rate)});
            add_f32_pipe_output(argv, "pipe:1");
        }
        F32Collector collector;
        process::RunOptions options{.cancellable = true};
        if (tap) options.on_stdout = [&](std::string_view b) { collector.add(b); };
        const auto r = process::_run(argv, options);
        // The tapped audio is kept only on exit code 0.
        if (tap && r.returncode == 0) outcome.analysis_audio = collector.take();
        code = r.returncode;
        err = r.err;
    } catch (const std::exception& e) {
        // The "[error] " prefix lets last_error_line report a launch failure like an ffmpeg error;
        // code stays -1, so the failure branch runs.
        err = std::string("[error] ") + e.what();
    }
    std::error_code ec;
    // An exit of 0 without a temp file also fails. Any partial temp is removed, leaving the
    // destination untouched.
    if (code != 0 || !fs::exists(temp, ec)) {
        fs::remove(temp, ec);
        const std::string last = last_error_line(err);
        outcome.error = last.empty() ? std::string("ffmpeg error") : last;
        return outcome;
    }
    // Only this rename puts the master at the destination path.
    fs::rename(temp, dest, ec);
    if (ec) {
        fs::remove(temp, ec);
        outcome.error = "could not replace " + dest.filename().string() + ": " + ec.message();
        return outcome;
    }
    outcome.loudness = analyze::parse_loudness_summary(err);
    return outcome;
}

}  // namespace djcore::mastering
