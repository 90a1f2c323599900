/*
 * Encodes beat-grid and cue/loop data as binary GEOB payloads and stores them in the ID3v2 tags of
 * the set's MP3 files. Numbers are written big-endian through u8, u32 and f32.
 * _serato_markers2_blob packs one typed, length-prefixed entry per mark and Base64-encodes the
 * body in 72-character lines. export_serato first removes each GEOB frame whose description starts
 * with "Serato", then writes the grid frame and the markers frame only when each has data.
 */
#include <taglib/generalencapsulatedobjectframe.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "djcore/beats/cues.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/dj_export/documents.hpp"
#include "djcore/tags/apply.hpp"
#include "djcore/tags/geob.hpp"

namespace djcore::dj_export {

namespace fs = std::filesystem;

namespace {

void u8(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
}

void u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(out, v >> shift);
}

void f32(std::string& out, double v) {
    // The value is narrowed to a single-precision float, and its bit pattern is written
    // big-endian.
    u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
}

// Serato keeps positions as whole milliseconds; negative ones cannot be stored.
std::uint32_t millis(double seconds) {
    const auto v = round_half_even_int(seconds * 1000.0);
    // For example, 1.5 s gives 1500, while -0.01 s is clamped to 0.
    return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

void rgb(std::string& out, std::int64_t color) {
    const auto c = beats::_rgb(color);
    u8(out, static_cast<std::uint32_t>(c.red));
    u8(out, static_cast<std::uint32_t>(c.green));
    u8(out, static_cast<std::uint32_t>(c.blue));
}

void entry(std::string& body, std::string_view type, const std::string& payload) {
    body += type;
    body.push_back('\0');
    // Each entry is the type name, a NUL, the payload length as a big-endian 32-bit number, and
    // then the payload.
    u32(body, static_cast<std::uint32_t>(payload.size()));
    body += payload;
}

// Both entry kinds end alike: a zero byte, the colour, two zero bytes and the NUL-ended label.
void colour_and_label(std::string& p, const MarkRecord& m) {
    u8(p, 0);
    rgb(p, m.color);
    p.append(2, '\0');
    p += m.label;
    p.push_back('\0');
}

std::string cue_payload(const MarkRecord& m) {
    std::string p;
    u8(p, 0);
    // A cue outside slots 0 to 7 is stored in slot 0.
    u8(p, detail::valid_slot(m.hotcue) ? static_cast<std::uint32_t>(m.hotcue) : 0u);
    u32(p, millis(m.start));
    colour_and_label(p, m);
    return p;
}

std::string loop_payload(const MarkRecord& m, int loops_before) {
    std::string p;
    u8(p, 0);
    // A loop without a valid slot takes as its index the number of loops before it, reduced modulo
    // 256 to fit one byte.
    const auto index = detail::valid_slot(m.hotcue) ? m.hotcue : loops_before;
    u8(p, static_cast<std::uint32_t>(index % 256));
    u32(p, millis(m.start));
    // A loop without an end gets its start as its end, so its length is zero.
    u32(p, millis(m.end.value_or(m.start)));
    p.append(4, '\xFF');
    colour_and_label(p, m);
    return p;
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n real bytes yield n+1 characters. One leftover byte gives two characters and "==",
            // and two give three characters and "=".
            out.push_back(k <= n ? ALPHABET[(chunk >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return out;
}

// Serato reads the Base64 text in lines of 72 characters.
std::string wrap72(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 72) {
        if (i > 0) out.push_back('\n');
        out += text.substr(i, 72);
    }
    return out;
}

void remove_serato_frames(TagLib::ID3v2::Tag& tag) {
    std::vector<TagLib::ID3v2::Frame*> doomed;
    for (TagLib::ID3v2::Frame* f : tag.frameList("GEOB")) {
        auto* geob = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(f);
        // Matching frames are gathered first and removed afterwards, so the frame list is not
        // changed while it is being walked.
        if (geob && geob->description().to8Bit(true).starts_with("Serato")) doomed.push_back(f);
    }
    for (auto* f : doomed) tag.removeFrame(f, true);
}

bool is_mp3_name(const fs::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp3";
}

}  // namespace

std::string _serato_beatgrid_blob(double first_beat_sec, double bpm) {
    std::string out{"\x01\x00", 2};
    u32(out, 1);
    f32(out, first_beat_sec);
    f32(out, bpm);
    out.push_back('\0');
    return out;
}

std::string _serato_markers2_blob(const std::vector<MarkRecord>& marks) {
    // The body starts with two bytes of value 1. The finished data puts that pair again before the
    // Base64 text and ends with a NUL.
    std::string body{"\x01\x01"};
    int loops = 0;
    for (const auto& m : marks) {
        if (m.loop) {
            entry(body, "LOOP", loop_payload(m, loops++));
        } else {
            entry(body, "CUE", cue_payload(m));
        }
    }
    std::string data{"\x01\x01"};
    data += wrap72(base64(body));
    data.push_back('\0');
    return data;
}

int export_serato(const std::string& playlist, const LogFn& log) {
    const auto tracks = mixxxdb::_read_set_for_export(playlist, log);
    if (tracks.empty()) {
        log("Serato export: no tracks with data found.");
        return 0;
    }
    int done = 0, skipped = 0;
    for (const auto& t : tracks) {
        const fs::path path = t.location;
        std::error_code ec;
        // Files not named .mp3, or that are not regular files, are counted as skipped without
        // being opened.
        if (!is_mp3_name(path) || !fs::is_regular_file(path, ec)) {
            ++skipped;
            continue;
        }
        // A grid is written only when there is a first beat and a non-zero BPM.
        const bool grid = t.first_beat_sec && t.bpm != 0.0;
        try {
            const bool saved = tags::_apply_tags(path, [&](TagLib::ID3v2::Tag& tag) {
                // Old frames are removed every time, so a track that has lost its grid or marks
                // also loses the stale frames.
                remove_serato_frames(tag);
                if (grid)
                    tags::set_geob(tag, "Serato BeatGrid",
                                   _serato_beatgrid_blob(*t.first_beat_sec, t.bpm));
                if (!t.marks.empty())
                    tags::set_geob(tag, "Serato Markers2", _serato_markers2_blob(t.marks));
            });
            // An .mp3 name over other content has no ID3 tag to carry the frames.
            if (!saved) throw std::runtime_error("not an MP3 file");
            ++done;
        } catch (const std::exception& e) {
            log(fmt::format("  Serato tag failed: {} ({})", path.filename().string(), e.what()));
            ++skipped;
        }
    }
    std::string summary = fmt::format("Serato export: {} mp3s tagged", done);
    if (skipped > 0) summary += fmt::format(", {} skipped (not mp3/no file)", skipped);
    log(summary);
    return done;
}

}  // namespace djcore::dj_export
