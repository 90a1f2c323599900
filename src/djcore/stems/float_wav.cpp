/*
 * Writes a stereo 32-bit float WAV in two passes. The header is first written with zero sizes,
 * append() streams raw samples and counts their bytes, and close() rewrites the header once the
 * data length is known.
 */
#include "djcore/stems/float_wav.hpp"

#include <string>

#include "djcore/common/error.hpp"

namespace djcore::stems {

namespace {

// 44-byte little-endian header: format 3, 2 channels, byte rate rate·8, block align 8 (two 4-byte
// samples), and RIFF size 36 + data bytes.
std::string header(int rate, std::uint32_t data_bytes) {
    std::string h;
    const auto le = [&h](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h.push_back(char((v >> (8 * i)) & 0xFF));
    };
    h += "RIFF";
    le(36 + data_bytes, 4);
    h += "WAVEfmt ";
    le(16, 4);
    le(3, 2);  // IEEE float
    le(2, 2);
    le(std::uint32_t(rate), 4);
    le(std::uint32_t(rate) * 8, 4);
    le(8, 2);
    le(32, 2);
    h += "data";
    le(data_bytes, 4);
    return h;
}

}  // namespace

FloatWavWriter::FloatWavWriter(const std::filesystem::path& path, int rate)
    : out_(path, std::ios::binary | std::ios::trunc), rate_(rate) {
    if (!out_) {
        throw Error(ErrorKind::Failed,
                    "Cannot write " + path.string() + " — check the free space and permissions.");
    }
    out_ << header(rate_, 0);
}

void FloatWavWriter::append(std::span<const float> stereo) {
    // Little-endian hosts only (x86-64, arm64), as the WAV format itself.
    out_.write(reinterpret_cast<const char*>(stereo.data()),
               static_cast<std::streamsize>(stereo.size_bytes()));
    bytes_ += stereo.size_bytes();
}

void FloatWavWriter::close() {
    // The rewritten header has the same 44 bytes, so it overwrites the placeholder in place and no
    // sample moves.
    out_.seekp(0);
    out_ << header(rate_, std::uint32_t(bytes_));
    out_.close();
    if (!out_) throw Error(ErrorKind::Failed, "Writing a stem failed — check the free space.");
}

}  // namespace djcore::stems
