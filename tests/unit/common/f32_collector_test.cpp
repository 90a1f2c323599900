// Samples read off a pipe arrive in chunks of any length: a float may be split between two.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "djcore/common/f32_samples.hpp"

namespace {

// Copies the floats' raw bytes in native order, as a pipe would deliver them.
std::string bytes_of(const std::vector<float>& samples) {
    std::string bytes(samples.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(F32Collector, ChunksOfAnyLengthGiveTheSamplesInOrder) {
    std::vector<float> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(i) * 0.25f - 3.0f);
    const std::string bytes = bytes_of(samples);
    // Sizes not a multiple of four split samples across add calls; 1000 samples of 4 bytes make
    // 4000, so the last two sizes deliver everything in one add.
    for (std::size_t chunk : {1u, 3u, 4u, 5u, 7u, 4000u, 65536u}) {
        djcore::F32Collector collector;
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            collector.add(std::string_view(bytes).substr(at, chunk));
        EXPECT_EQ(collector.take(), samples) << "chunks of " << chunk << " bytes";
    }
}

TEST(F32Collector, ARunCutShortDropsItsPartialSample) {
    // Two whole samples (8 bytes) plus 3 stray bytes; the cut at 6 splits the second sample, which
    // must be rejoined, while the stray 3 are dropped.
    const std::string bytes = bytes_of({1.5f, -2.0f}) + std::string("\x01\x02\x03", 3);
    djcore::F32Collector collector;
    collector.add(bytes.substr(0, 6));
    collector.add(bytes.substr(6));
    EXPECT_EQ(collector.take(), (std::vector<float>{1.5f, -2.0f}));
}

}  // namespace
