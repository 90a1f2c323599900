/*
 * Builds analysis files byte by byte. Each tag_ function frames one section through _tag as code,
 * header length, total length, header body and data, and write_dat, write_ext and write_2ex place
 * a fixed list of sections behind a PMAI header with _file. Numbers pass through fitted, which
 * rounds half to even and throws AnlzValueError when a value cannot be stored, while wrong fixed
 * sizes throw invalid_argument. select chooses the cues for each list, and they are encoded as
 * PCPT entries for the old lists or as PCP2 entries, with names and colours, for the extended
 * ones. The layouts match what anlzread decodes.
 */
#include "djcore/pioneerdb/anlzwrite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "djcore/common/rounding.hpp"
#include "djcore/pioneerdb/be_bytes.hpp"
#include "djcore/pioneerdb/devicesql.hpp"

namespace djcore::pioneerdb::anlz {

// Colour code n (1 to 62) is entry n - 1; entry_colour reads it and nearest_color_code searches
// it.
const std::array<Rgb, 62> HOTCUE_PALETTE = {{
    {0, 0, 255},     {80, 115, 255},  {80, 140, 255}, {80, 160, 255}, {80, 180, 255},
    {80, 176, 242},  {80, 174, 232},  {69, 172, 219}, {0, 224, 255},  {25, 218, 240},
    {50, 210, 230},  {33, 180, 185},  {32, 170, 160}, {31, 163, 146}, {25, 160, 140},
    {20, 165, 132},  {20, 170, 125},  {16, 177, 118}, {48, 210, 110}, {55, 222, 90},
    {60, 235, 80},   {26, 255, 0},    {125, 193, 61}, {140, 200, 50}, {155, 215, 35},
    {165, 225, 22},  {165, 220, 10},  {170, 210, 8},  {180, 200, 5},  {180, 190, 4},
    {186, 180, 4},   {195, 175, 4},   {225, 170, 0},  {255, 160, 0},  {255, 150, 0},
    {255, 140, 0},   {255, 117, 0},   {224, 100, 27}, {224, 70, 30},  {224, 48, 30},
    {255, 26, 0},    {230, 40, 40},   {255, 0, 23},   {255, 45, 111}, {255, 18, 123},
    {245, 30, 140},  {235, 45, 160},  {230, 55, 180}, {222, 68, 207}, {222, 68, 141},
    {230, 48, 180},  {230, 25, 220},  {230, 0, 255},  {220, 0, 255},  {204, 0, 255},
    {179, 0, 255},   {185, 60, 255},  {197, 66, 255}, {170, 90, 255}, {170, 114, 255},
    {130, 114, 255}, {100, 115, 255},
}};

namespace {

constexpr std::uint32_t NO_LOOP = 0xFFFFFFFF;

// Every rounding of these files goes halves-to-even; a value outside [0, max] after rounding
// (or negative before it, or NaN) cannot be stored.
std::uint32_t fitted(std::string_view field, double value, double max) {
    // Both the value and its rounding are tested: NaN fails every comparison and -0.4 fails though
    // it rounds to 0; for a u8 field 255.5 rounds to 256 and fails, while 254.5 rounds to 254.
    const double r = round_half_even(value);
    if (!(value >= 0 && r <= max))
        throw AnlzValueError(fmt::format("{}={} does not fit its field (0 to {})", field, value,
                                         static_cast<std::uint64_t>(max)));
    return static_cast<std::uint32_t>(r);
}

std::uint32_t ms_field(std::string_view field, double ms) {
    return fitted(field, ms, std::numeric_limits<std::uint32_t>::max());
}

std::uint16_t u16_field(std::string_view field, double v) {
    return static_cast<std::uint16_t>(fitted(field, v, 65535));
}

std::uint8_t u8_field(std::string_view field, double v) {
    return static_cast<std::uint8_t>(fitted(field, v, 255));
}

// Swapping each pair of the UTF-16LE text gives big-endian, then two NUL bytes end it, so "A"
// becomes 00 41 00 00.
Bytes utf16be_with_terminator(std::string_view utf8) {
    Bytes s = utf8_to_utf16le(utf8);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    s.append(2, '\0');
    return s;
}

void require_size(std::string_view what, std::string_view data, std::size_t size) {
    if (data.size() != size)
        throw std::invalid_argument(
            fmt::format("{} must be {} bytes, got {}", what, size, data.size()));
}

// Concatenates the words as big-endian 32-bit values.
Bytes header(std::initializer_list<std::uint32_t> words) {
    Bytes h;
    for (auto w : words) append_be32(h, w);
    return h;
}

// Hot cues by descending number (stable: equal numbers keep their input order); memory cues
// in input order.
std::vector<const Cue*> select(std::span<const Cue> cues, CueKind kind, int lowest, int highest,
                               bool ranged) {
    std::vector<const Cue*> out;
    for (const Cue& c : cues) {
        // A positive number marks a hot cue; zero or below is a memory cue.
        const bool hot = c.hot > 0;
        if (hot != (kind == CueKind::Hot)) continue;
        // A memory cue's number 0 lies outside every range, so a ranged memory list is empty.
        if (ranged && (c.hot < lowest || c.hot > highest)) continue;
        out.push_back(&c);
    }
    if (kind == CueKind::Hot)
        std::stable_sort(out.begin(), out.end(),
                         [](const Cue* a, const Cue* b) { return a->hot > b->hot; });
    return out;
}

std::uint32_t loop_end(const Cue& c) {
    // Cues that are not loops store the all-ones word; read_cues turns any non-loop back into
    // loop_ms 0.
    return c.loop ? ms_field("loop_ms", c.loop_ms) : NO_LOOP;
}

// A fixed 56-byte entry with a 28-byte header; hot numbers above 8 throw. The type byte sits at 28
// (2 for a loop, 1 otherwise), the start at 32 and the loop end at 36, where read_cues reads them.
Bytes pcpt(const Cue& c) {
    Bytes e = "PCPT";
    append_be32(e, 28);
    append_be32(e, 56);
    append_be32(e, fitted("hot", c.hot, 8));
    append_be32(e, 0);
    append_be32(e, 0x10000);
    append_be16(e, 0xFFFF);
    append_be16(e, 0xFFFF);
    append_u8(e, c.loop ? 2 : 1);
    append_u8(e, 0);
    append_be16(e, 1000);
    append_be32(e, ms_field("time_ms", c.time_ms));
    append_be32(e, loop_end(c));
    e.append(16, '\0');
    return e;
}

Rgb entry_colour(const Cue& c) {
    // An explicit RGB wins, then the palette entry for codes 1 to 62; anything else stores black,
    // which the reader treats as no colour.
    if (c.rgb) return *c.rgb;
    if (c.color_code >= 1 && c.color_code <= 62) return HOTCUE_PALETTE[c.color_code - 1];
    return {0, 0, 0};
}

Bytes pcp2(const Cue& c) {
    // The entry is 88 bytes plus the terminated name: a 16-byte header, cue fields up to byte 44,
    // the name, the colour code, three RGB bytes and 40 padding bytes.
    const Bytes name = utf16be_with_terminator(c.name);
    Bytes e = "PCP2";
    append_be32(e, 16);
    append_be32(e, static_cast<std::uint32_t>(88 + name.size()));
    append_be32(e, fitted("hot", c.hot, 8));
    append_u8(e, c.loop ? 2 : 1);
    append_u8(e, 0);
    append_be16(e, 1000);
    append_be32(e, ms_field("time_ms", c.time_ms));
    append_be32(e, loop_end(c));
    // color_id lands at byte 28 and the loop fraction at 36 and 38, the offsets read_cues uses.
    append_u8(e, u8_field("color_id", c.color_id));
    append_u8(e, 1);
    e.append(6, '\0');
    append_be16(e, u16_field("loop_num", c.loop_num));
    append_be16(e, u16_field("loop_den", c.loop_den));
    append_be32(e, static_cast<std::uint32_t>(name.size()));
    e += name;
    append_u8(e, u8_field("color_code", c.color_code));
    for (std::uint8_t v : entry_colour(c)) append_u8(e, v);
    e.append(40, '\0');
    return e;
}

Bytes wave_entries(std::string_view code, std::uint32_t entry_bytes, std::size_t entries,
                   std::uint32_t tail, std::string_view data) {
    return _tag(code, header({entry_bytes, static_cast<std::uint32_t>(entries), tail}), data);
}

}  // namespace

int nearest_color_code(std::optional<Rgb> rgb) {
    // No colour and black both give code 0.
    if (!rgb || *rgb == Rgb{0, 0, 0}) return 0;
    int best = 0;
    long best_d = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < HOTCUE_PALETTE.size(); ++i) {
        long d = 0;
        for (int k = 0; k < 3; ++k) {
            const long diff = long{(*rgb)[k]} - long{HOTCUE_PALETTE[i][k]};
            d += diff * diff;
        }
        // Squared distance over the three channels; the strict comparison keeps the earliest of
        // equally near entries, and an exact palette colour gives its own 1-based position.
        if (d < best_d) best_d = d, best = static_cast<int>(i) + 1;
    }
    return best;
}

Bytes _tag(std::string_view code, std::string_view header_body, std::string_view data) {
    if (code.size() != 4) throw std::invalid_argument("section code must have 4 characters");
    // Example: PPTH for "A" has a 4-byte header body and 4 data bytes, so header_len is 16 and
    // length is 20.
    const auto header_len = static_cast<std::uint32_t>(12 + header_body.size());
    Bytes s(code);
    append_be32(s, header_len);
    append_be32(s, static_cast<std::uint32_t>(header_len + data.size()));
    s += header_body;
    s += data;
    return s;
}

Bytes tag_path(std::string_view stick_path) {
    const Bytes data = utf16be_with_terminator(stick_path);
    // The single header word is the path's byte length including its terminator, which read_path
    // reads back.
    return _tag("PPTH", header({static_cast<std::uint32_t>(data.size())}), data);
}

Bytes tag_vbr(std::uint32_t total_samples, std::optional<std::span<const std::uint32_t>> index) {
    if (index && index->size() != 400) throw std::invalid_argument("a VBR index has 400 entries");
    Bytes data;
    // Without an index all 400 words are zero; the total sample count follows, making 1604 data
    // bytes.
    for (int i = 0; i < 400; ++i) append_be32(data, index ? (*index)[i] : 0);
    append_be32(data, total_samples);
    return _tag("PVBR", header({0}), data);
}

Bytes tag_beatgrid(std::span<const Beat> beats) {
    Bytes data;
    for (const Beat& b : beats) {
        append_be16(data, u16_field("beat", b.beat));
        // Tempo is stored times 100, so 120.5 bpm becomes 12050, and anything above 655.35 bpm
        // throws.
        append_be16(data, u16_field("bpm x 100", b.bpm * 100.0));
        append_be32(data, ms_field("beat time_ms", b.time_ms));
    }
    // The beat count is the third header word, where read_beats looks for it.
    return _tag("PQTZ", header({0, 0x80000, static_cast<std::uint32_t>(beats.size())}), data);
}

Bytes tag_wave_preview(std::string_view preview400) {
    require_size("PWAV preview", preview400, 400);
    return _tag("PWAV", header({400, 0x10000}), preview400);
}

Bytes tag_wave_tiny(std::string_view tiny100) {
    require_size("PWV2 preview", tiny100, 100);
    return _tag("PWV2", header({100, 0x10000}), tiny100);
}

Bytes tag_cues(std::span<const Cue> cues, CueKind kind, int lowest, int highest) {
    const auto chosen = select(cues, kind, lowest, highest, true);
    Bytes h;
    append_be32(h, kind == CueKind::Hot ? 1 : 0);
    append_be16(h, 0);
    // Here the count follows a zero half-word, while PCO2 puts it first, the order read_cues
    // expects.
    append_be16(h, u16_field("cue count", static_cast<double>(chosen.size())));
    append_be32(h, 0xFFFFFFFF);
    Bytes data;
    for (const Cue* c : chosen) data += pcpt(*c);
    return _tag("PCOB", h, data);
}

Bytes tag_cues_ext(std::span<const Cue> cues, CueKind kind) {
    const auto chosen = select(cues, kind, 0, 0, false);
    Bytes h;
    append_be32(h, kind == CueKind::Hot ? 1 : 0);
    append_be16(h, u16_field("cue count", static_cast<double>(chosen.size())));
    append_be16(h, 0);
    Bytes data;
    for (const Cue* c : chosen) data += pcp2(*c);
    return _tag("PCO2", h, data);
}

Bytes tag_wave_scroll(std::string_view scroll) {
    return wave_entries("PWV3", 1, scroll.size(), 0x960000, scroll);
}

Bytes tag_wave_color_scroll(std::span<const std::uint16_t> scroll) {
    Bytes data;
    data.reserve(scroll.size() * 2);
    for (std::uint16_t v : scroll) append_be16(data, v);
    return wave_entries("PWV5", 2, scroll.size(), 0x960305, data);
}

Bytes tag_wave_color_preview(std::string_view preview7200) {
    require_size("PWV4 preview", preview7200, 7200);
    // 1200 entries of 6 bytes make the required 7200.
    return wave_entries("PWV4", 6, 1200, 0, preview7200);
}

Bytes tag_wave_3band_scroll(std::string_view scroll) {
    if (scroll.size() % 3 != 0)
        throw std::invalid_argument("PWV7 data must be a multiple of 3 bytes");
    // Three bytes per entry, so the entry count is a third of the data size.
    return wave_entries("PWV7", 3, scroll.size() / 3, 0x960000, scroll);
}

Bytes tag_wave_3band_preview(std::string_view preview3600) {
    require_size("PWV6 preview", preview3600, 3600);
    // Its header holds only entry size and count, with no third word as in wave_entries.
    return _tag("PWV6", header({3, 1200}), preview3600);
}

Bytes tag_wave_color(const std::array<std::uint16_t, 3>& values) {
    Bytes h, data;
    append_be16(h, 0);
    for (auto v : values) append_be16(data, v);
    return _tag("PWVC", h, data);
}

Bytes tag_version_info() {
    Bytes h;
    append_be32(h, 1024);
    append_be16(h, 22050);
    append_be16(h, 1);
    append_be32(h, 0);
    return _tag("PVDI", h, {});
}

Bytes _file(std::span<const Bytes> sections) {
    // The 28-byte PMAI header is the code and six words, the second being the whole file's length,
    // which read_sections checks.
    std::size_t total = 28;
    for (const Bytes& s : sections) total += s.size();
    // Checked before the length is narrowed to 32 bits.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw AnlzValueError("analysis file longer than 4 GiB");
    Bytes f = "PMAI";
    for (std::uint32_t w : {28u, static_cast<std::uint32_t>(total), 1u, 0x10000u, 0x10000u, 0u})
        append_be32(f, w);
    for (const Bytes& s : sections) f += s;
    return f;
}

Bytes write_dat(std::string_view stick_path, std::span<const Beat> beats, std::span<const Cue> cues,
                std::string_view preview400, std::string_view tiny100, std::uint32_t total_samples,
                std::optional<std::span<const std::uint32_t>> vbr_index) {
    // The old lists hold hot cues 1 to 3; the ranged memory list comes out empty for any input.
    const std::vector<Bytes> sections = {
        tag_path(stick_path),
        tag_vbr(total_samples, vbr_index),
        tag_beatgrid(beats),
        tag_wave_preview(preview400),
        tag_wave_tiny(tiny100),
        tag_cues(cues, CueKind::Hot, 1, 3),
        tag_cues(cues, CueKind::Memory, 1, 3),
    };
    return _file(sections);
}

Bytes write_ext(std::string_view stick_path, std::span<const Cue> cues, std::string_view scroll,
                std::span<const std::uint16_t> color_scroll, std::string_view color_preview) {
    // The old hot list takes cues 4 to 8, while the extended lists carry every hot and every
    // memory cue.
    const std::vector<Bytes> sections = {
        tag_path(stick_path),
        tag_wave_scroll(scroll),
        tag_cues(cues, CueKind::Hot, 4, 8),
        // The old memory list stays empty: memory cues live only in the extended list.
        tag_cues({}, CueKind::Memory),
        tag_cues_ext(cues, CueKind::Hot),
        tag_cues_ext(cues, CueKind::Memory),
        tag_wave_color_scroll(color_scroll),
        tag_wave_color_preview(color_preview),
    };
    return _file(sections);
}

Bytes write_2ex(std::string_view stick_path, std::string_view threeband_scroll,
                std::string_view threeband_preview, const std::array<std::uint16_t, 3>& pwvc) {
    const std::vector<Bytes> sections = {
        tag_path(stick_path),
        tag_wave_3band_scroll(threeband_scroll),
        tag_wave_3band_preview(threeband_preview),
        tag_wave_color(pwvc),
        tag_version_info(),
    };
    return _file(sections);
}

}  // namespace djcore::pioneerdb::anlz
