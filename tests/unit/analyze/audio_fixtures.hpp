#pragma once
// Generated audio for the analysis tests: drum patterns at exact tempi, chords in known keys.

#include <filesystem>
#include <string>

#include "djcore/process/process.hpp"

namespace korvel_test {

// A kick on every beat, a hi-hat between beats; `seconds` long, 44.1 kHz stereo WAV or MP3.
inline void make_drums(const std::filesystem::path& out, double bpm, double seconds = 40) {
    const std::string period = std::to_string(60.0 / bpm);
    const std::string expr = "0.8*sin(2*PI*55*mod(t," + period + "))*exp(-mod(t," + period +
                             ")*18)"
                             "+0.25*(random(0)-0.5)*exp(-mod(t+" +
                             period + "/2," + period + ")*60)";
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc='" + expr + "':s=44100:d=" + std::to_string(seconds), "-ac", "2", out.string()});
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

// Sine tones summed (frequencies in Hz, first one loudest), `seconds` long.
inline void make_chord(const std::filesystem::path& out, const std::vector<double>& freqs,
                       double seconds = 12) {
    std::string expr;
    double amp = 0.3;
    for (double f : freqs) {
        if (!expr.empty()) expr += "+";
        expr += std::to_string(amp) + "*sin(2*PI*" + std::to_string(f) + "*t)";
        amp = 0.18;
    }
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc='" + expr + "':s=44100:d=" + std::to_string(seconds), out.string()});
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

inline void make_silence(const std::filesystem::path& out, double seconds) {
    const auto r = djcore::process::_run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi",
                                          "-i", "anullsrc=r=44100:cl=stereo", "-t",
                                          std::to_string(seconds), out.string()});
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

}  // namespace korvel_test
