/*
 * Implements the named tag writers. Each one builds its texts once, then hands _apply_tags one
 * editor per container (ID3v2, MP4, Vorbis) that sets only its own fields under the keys from
 * tag_keys. The pure helpers source_label, star_popm, number_text and key_comment produce those
 * texts. The writers that return bool catch every std::exception and report false, _tag_source
 * swallows errors, and _tag_title_artist and _write_bpm_key_tags let them through.
 */
#include "djcore/tags/writers.hpp"

#include <fmt/format.h>

#include <cmath>

#include "djcore/common/rounding.hpp"
#include "djcore/tags/apply.hpp"
#include "djcore/tags/id3_frames.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/tag_keys.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

std::string txxx(std::string_view description) {
    return "TXXX:" + std::string(description);
}

}  // namespace

std::string source_label(std::string_view source) {
    // A linear lookup in SOURCE_LABELS by exact, case-sensitive match; an unknown source comes
    // back unchanged as its own label.
    for (const auto& entry : detail::SOURCE_LABELS) {
        if (entry.source == source) return std::string(entry.label);
    }
    return std::string(source);
}

int star_popm(int stars) {
    // The star count indexes STAR_POPM directly, so index 0 of that table is never read; counts
    // outside 1..5 fall back to STAR_POPM_DEFAULT.
    if (stars >= 1 && stars <= 5) return detail::STAR_POPM[static_cast<std::size_t>(stars)];
    return detail::STAR_POPM_DEFAULT;
}

std::string number_text(double value) {
    // Whole finite numbers below 1e15 in magnitude print as integers, e.g. 128.0 gives "128"; the
    // bound keeps the long long cast in range. Other values, such as 127.5, use fmt's shortest
    // round-trip form "127.5", and NaN and infinities take that branch too.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return fmt::format("{}", static_cast<long long>(value));
    }
    return fmt::format("{}", value);
}

std::string key_comment(std::string_view camelot, std::string_view key) {
    // Example: camelot "8A" and key "Am" give "8A - Am"; "Am" alone gives "Am"; neither gives an
    // empty text.
    if (!camelot.empty() && !key.empty()) return fmt::format("{} - {}", camelot, key);
    if (!key.empty()) return std::string(key);
    return std::string(camelot);
}

void _tag_title_artist(const fs::path& path, std::string_view artist, std::string_view title) {
    // Decided once outside the editors so all three containers treat an empty artist alike and
    // leave any existing artist untouched.
    const bool with_artist = !artist.empty();
    _apply_tags(
        path,
        [&](TagLib::ID3v2::Tag& t) {
            set_id3_text(t, id3::TITLE, title);
            if (with_artist) set_id3_text(t, id3::ARTIST, artist);
        },
        [&](TagLib::MP4::Tag& t) {
            set_mp4_text(t, mp4::TITLE, title);
            if (with_artist) set_mp4_text(t, mp4::ARTIST, artist);
        },
        [&](VorbisTags& t) {
            t.set(vorbis::TITLE, title);
            if (with_artist) t.set(vorbis::ARTIST, artist);
        });
}

void _tag_source(const fs::path& path, std::string_view source) {
    if (source.empty()) return;
    const std::string label = source_label(source);
    // Only exceptions are swallowed; a false result from _apply_tags is not looked at either.
    try {
        _apply_tags(
            path, [&](TagLib::ID3v2::Tag& t) { set_id3_text(t, txxx(id3::SOURCE), label); },
            [&](TagLib::MP4::Tag& t) { set_mp4_text(t, mp4::SOURCE, label); },
            [&](VorbisTags& t) { t.set(vorbis::SOURCE, label); });
    } catch (const std::exception&) {
        // The source label is a nicety; a download must not fail over it.
    }
}

void _write_bpm_key_tags(const fs::path& path, std::optional<double> bpm, std::string_view key,
                         std::string_view camelot) {
    // The comment text is built even when no key is given; in that case the editors return before
    // using it.
    const std::string comment = key_comment(camelot, key);
    // A failed detection may hand over NaN; that is no tempo, not a text "nan" or a cast of it.
    if (bpm && !std::isfinite(*bpm)) bpm.reset();
    const bool with_key = !key.empty();
    const bool with_camelot = !camelot.empty();
    // ID3 and Vorbis store the tempo as text from number_text, which keeps fractions such as
    // "127.5".
    const std::string bpm_text = bpm ? number_text(*bpm) : std::string();
    _apply_tags(
        path,
        [&](TagLib::ID3v2::Tag& t) {
            if (bpm) set_id3_text(t, id3::BPM, bpm_text);
            // Without a key, the Camelot code and the comment are skipped too, even when a Camelot
            // code was passed.
            if (!with_key) return;
            set_id3_text(t, id3::KEY, key);
            if (with_camelot) set_id3_text(t, txxx(id3::CAMELOT), camelot);
            set_id3_comment(t, comment);
        },
        [&](TagLib::MP4::Tag& t) {
            // MP4 takes the tempo as an int, so it is rounded with round_half_even_int first. The
            // finite check above keeps NaN away from this cast.
            if (bpm) set_mp4_tempo(t, static_cast<int>(round_half_even_int(*bpm)));
            if (!with_key) return;
            set_mp4_text(t, mp4::KEY, key);
            if (with_camelot) set_mp4_text(t, mp4::CAMELOT, camelot);
            set_mp4_text(t, mp4::COMMENT, comment);
        },
        [&](VorbisTags& t) {
            if (bpm) t.set(vorbis::BPM, bpm_text);
            if (!with_key) return;
            t.set(vorbis::KEY, key);
            if (with_camelot) t.set(vorbis::CAMELOT, camelot);
            t.set(vorbis::COMMENT, comment);
        });
}

bool _write_rating_one(const fs::path& path, int stars, int energy) {
    // One POPM value serves every container: a POPM frame under POPM_OWNER for ID3, and its
    // decimal text as the rating field for MP4 and Vorbis. Energy is written as given; its range
    // is not checked here.
    const int popm = star_popm(stars);
    const std::string popm_text = std::to_string(popm);
    const std::string energy_text = std::to_string(energy);
    try {
        return _apply_tags(
            path,
            [&](TagLib::ID3v2::Tag& t) {
                set_id3_popm(t, POPM_OWNER, popm);
                set_id3_text(t, txxx(id3::ENERGY), energy_text);
            },
            [&](TagLib::MP4::Tag& t) {
                set_mp4_text(t, mp4::RATING, popm_text);
                set_mp4_text(t, mp4::ENERGY, energy_text);
            },
            [&](VorbisTags& t) {
                t.set(vorbis::RATING, popm_text);
                t.set(vorbis::ENERGY, energy_text);
            });
    } catch (const std::exception&) {
        return false;
    }
}

bool _write_replaygain_one(const fs::path& path, double gain_db, double peak) {
    // Example: gain -3.4 and peak 0.891251 give "-3.40 dB" and "0.891251"; the same two strings go
    // to every container.
    const std::string gain = fmt::format("{:.2f} dB", gain_db);
    const std::string peak_text = fmt::format("{:.6f}", peak);
    try {
        return _apply_tags(
            path,
            [&](TagLib::ID3v2::Tag& t) {
                set_id3_text(t, txxx(id3::RG_GAIN), gain);
                set_id3_text(t, txxx(id3::RG_PEAK), peak_text);
            },
            [&](TagLib::MP4::Tag& t) {
                set_mp4_text(t, mp4::RG_GAIN, gain);
                set_mp4_text(t, mp4::RG_PEAK, peak_text);
            },
            [&](VorbisTags& t) {
                t.set(vorbis::RG_GAIN, gain);
                t.set(vorbis::RG_PEAK, peak_text);
            });
    } catch (const std::exception&) {
        return false;
    }
}

bool _embed_cover_one(const fs::path& path, std::string_view image, std::string_view mime) {
    try {
        // Each container replaces its pictures through its own helper; for Vorbis that helper is
        // VorbisTags::set_cover.
        return _apply_tags(
            path, [&](TagLib::ID3v2::Tag& t) { set_id3_cover(t, image, mime); },
            [&](TagLib::MP4::Tag& t) { set_mp4_cover(t, image, mime); },
            [&](VorbisTags& t) { t.set_cover(image, mime); });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace djcore::tags
