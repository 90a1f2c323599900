#pragma once
// Generated audio for the stem tests: ffmpeg tones and in-memory mixes.

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace korvel_test {

// A stereo sine of `freq` Hz written by ffmpeg (any extension ffmpeg can write).
void make_sine(const std::filesystem::path& path, double freq, double seconds,
               const std::string& extra_filter = "");

// Power of `freq` in one channel (0 left, 1 right, 2 both) of interleaved stereo (Goertzel).
double tone_power(std::span<const float> stereo, double freq, int channel = 2, int rate = 44100);

}  // namespace korvel_test
