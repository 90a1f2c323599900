#pragma once
// One audio stream of a file as interleaved stereo floats, decoded by ffmpeg.

#include <filesystem>
#include <string>
#include <vector>

#include "djcore/sampler/wav_writer.hpp"

namespace djcore::sampler {

// Stream `stream` of `file` (0 = the first audio stream of a plain file, the master of a stem
// file) resampled to `rate`. Throws djcore::Error "could not decode stream {stream} from
// {name}" when ffmpeg gives less than one frame.
std::vector<float> decode_stream(const std::filesystem::path& file, int stream,
                                 const std::string& ffmpeg, int rate = SR);

}  // namespace djcore::sampler
