#pragma once
// The three analysis files a Pioneer player reads beside export.pdb for each track (.DAT,
// .EXT, .2EX), built as bytes from a stick path, a beat grid, cues and waveform data. Pure:
// the waveforms come from waveform/threeband, the folder and file name from the stick builder.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/pioneerdb/le_bytes.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"

namespace djcore::pioneerdb::anlz {

using Rgb = std::array<std::uint8_t, 3>;

// A value that does not fit its field (tempo x 100 above 65535, a negative time). The stick
// builder catches it per track; no file is produced.
class AnlzValueError : public PdbError {
  public:
    using PdbError::PdbError;
};

struct Cue {
    int hot = 0;  // 1-8 for hot cues A-H, 0 for a memory cue
    bool loop = false;
    double time_ms = 0;
    double loop_ms = 0;  // only read when `loop`
    std::string name;    // UTF-8
    std::optional<Rgb> rgb;
    int color_code = 0;  // palette code 0-62
    int color_id = 0;
    int loop_num = 0;
    int loop_den = 0;
};

struct Beat {
    int beat = 1;  // position in the bar, 1-4
    double bpm = 0;
    double time_ms = 0;
};

enum class CueKind { Hot, Memory };

// Codes 1-62; HOTCUE_PALETTE[code - 1].
extern const std::array<Rgb, 62> HOTCUE_PALETTE;

// 0 for no colour or black; otherwise the palette code nearest in squared RGB distance, the
// lowest code on a tie.
int nearest_color_code(std::optional<Rgb> rgb);

// One section: code, u32 header length, u32 section length, header body, data.
Bytes _tag(std::string_view code, std::string_view header_body, std::string_view data);

Bytes tag_path(std::string_view stick_path);
// `index` holds 400 values when given.
Bytes tag_vbr(std::uint32_t total_samples,
              std::optional<std::span<const std::uint32_t>> index = std::nullopt);
Bytes tag_beatgrid(std::span<const Beat> beats);
Bytes tag_wave_preview(std::string_view preview400);
Bytes tag_wave_tiny(std::string_view tiny100);
Bytes tag_cues(std::span<const Cue> cues, CueKind kind, int lowest = 1, int highest = 3);
Bytes tag_cues_ext(std::span<const Cue> cues, CueKind kind);
Bytes tag_wave_scroll(std::string_view scroll);
Bytes tag_wave_color_scroll(std::span<const std::uint16_t> scroll);
Bytes tag_wave_color_preview(std::string_view preview7200);
Bytes tag_wave_3band_scroll(std::string_view scroll);
Bytes tag_wave_3band_preview(std::string_view preview3600);
Bytes tag_wave_color(const std::array<std::uint16_t, 3>& values);
Bytes tag_version_info();

// The PMAI header followed by the sections.
Bytes _file(std::span<const Bytes> sections);

Bytes write_dat(std::string_view stick_path, std::span<const Beat> beats, std::span<const Cue> cues,
                std::string_view preview400, std::string_view tiny100, std::uint32_t total_samples,
                std::optional<std::span<const std::uint32_t>> vbr_index = std::nullopt);
Bytes write_ext(std::string_view stick_path, std::span<const Cue> cues, std::string_view scroll,
                std::span<const std::uint16_t> color_scroll, std::string_view color_preview);
Bytes write_2ex(std::string_view stick_path, std::string_view threeband_scroll,
                std::string_view threeband_preview, const std::array<std::uint16_t, 3>& pwvc);

}  // namespace djcore::pioneerdb::anlz
