/*
 * Test helpers for stem audio: make_sine renders a stereo sine tone into an audio file through
 * ffmpeg, and tone_power measures how much of one frequency is in interleaved stereo samples.
 * Tests build inputs with the first and check separated or muxed outputs with the second.
 */
#include "unit/stems/stem_audio.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "djcore/process/process.hpp"

namespace korvel_test {

// With freq 440 and seconds 1 the graph reads
// "sine=f=440.000000:d=1.000000:r=44100,aformat=channel_layouts=stereo", since std::to_string
// prints six decimals; ffmpeg picks the output format from the path's extension, and -y lets it
// overwrite an existing file.
void make_sine(const std::filesystem::path& path, double freq, double seconds,
               const std::string& extra_filter) {
    std::string graph = "sine=f=" + std::to_string(freq) + ":d=" + std::to_string(seconds) +
                        ":r=44100,aformat=channel_layouts=stereo";
    // An extra filter is appended after the stereo conversion, so it sees two channels.
    if (!extra_filter.empty()) graph += "," + extra_filter;
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", graph, path.string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
}

// Goertzel filter at one frequency: one recurrence step per stereo frame, so cost is linear and no
// FFT is needed.
double tone_power(std::span<const float> stereo, double freq, int channel, int rate) {
    const double w = 2 * std::numbers::pi * freq / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        // Channel 0 is left, 1 is right and 2 is the mean of both; a trailing odd sample is never
        // read.
        const double x =
            channel == 2 ? 0.5 * (stereo[i] + stereo[i + 1]) : stereo[i + std::size_t(channel)];
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = double(stereo.size() / 2);
    // Squared magnitude divided by the frame count squared: a sine of amplitude A at exactly freq
    // gives about A squared over 4, for example 0.0225 for A = 0.3.
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

}  // namespace korvel_test
