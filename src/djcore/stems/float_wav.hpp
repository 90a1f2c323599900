#pragma once
// A 32-bit float stereo WAV written piece by piece: the splitter's stems before encoding, kept
// exact so that they still add up to the mix.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace djcore::stems {

class FloatWavWriter {
  public:
    // Throws djcore::Error when the file cannot be created.
    FloatWavWriter(const std::filesystem::path& path, int rate);
    // Interleaved stereo.
    void append(std::span<const float> stereo);
    // Writes the final sizes into the header and closes the file.
    void close();

  private:
    std::ofstream out_;
    int rate_;
    std::uint64_t bytes_ = 0;
};

}  // namespace djcore::stems
