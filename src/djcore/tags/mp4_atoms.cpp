/*
 * Reads and sets MP4 atoms by key through TagLib. Keys become TagLib strings byte for byte as
 * Latin-1, text values are written as a one-entry string list, and text reads pass through
 * drop_invalid_utf8. Each setter replaces the whole atom, so a write leaves one value, and each
 * reader takes only the first entry.
 */
#include "djcore/tags/mp4_atoms.hpp"

#include <taglib/mp4coverart.h>

#include <algorithm>
#include <cctype>

#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/text.hpp"

namespace djcore::tags {

using detail::tl;
using detail::utf8;
namespace MP4 = TagLib::MP4;

namespace {

bool contains_png(std::string_view mime) {
    std::string lower(mime);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "image/PNG" and "image/png" both count. Anything else, even an empty type, makes
    // set_mp4_cover use JPEG.
    return lower.find("png") != std::string::npos;
}

// Keeps only well-formed UTF-8 sequences; the rest is dropped.
std::string drop_invalid_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        // The lead byte sets the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
        // 11110xxx four. Stray continuation bytes and leads from 0xF8 up get 0 and are dropped.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        }
        // C0 and C1 could only start overlong two-byte forms.
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            // E0 followed by a byte below A0 is an overlong form, and ED followed by A0 or more is
            // a UTF-16 surrogate; neither is valid UTF-8.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            // F0 followed by a byte below 90 is overlong. F4 followed by 90 or more, and any lead
            // past F4, go beyond U+10FFFF.
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            // A bad sequence loses only one byte and scanning resumes at the next, so "a\xC3"
            // keeps "a" while "\xC3\xA9" stays whole.
            ++i;
        }
    }
    return out;
}

bool is_freeform(std::string_view key) {
    return key.substr(0, 4) == "----";
}

}  // namespace

TagLib::String mp4_key(std::string_view key) {
    // Latin-1 keeps each byte above 127 in an atom name as a single byte instead of a UTF-8 pair.
    return detail::tl_latin1(key);
}

MP4::Item _mp4_freeform(std::string_view value) {
    return MP4::Item(TagLib::StringList(tl(value)));
}

MP4::Item _mp4_freeform(std::int64_t value) {
    // Integers are stored as decimal text: 128 becomes "128".
    return _mp4_freeform(std::to_string(value));
}

void set_mp4_text(MP4::Tag& tag, std::string_view key, std::string_view value) {
    if (is_freeform(key)) {
        tag.setItem(mp4_key(key), _mp4_freeform(value));
    } else {
        tag.setItem(mp4_key(key), MP4::Item(TagLib::StringList(tl(value))));
    }
}

std::optional<std::string> mp4_text(const MP4::Tag& tag, std::string_view key) {
    const TagLib::String k = mp4_key(key);
    if (!tag.contains(k)) return std::nullopt;
    const MP4::Item item = tag.item(k);
    const TagLib::StringList texts = item.toStringList();
    if (!texts.isEmpty()) {
        // TagLib decodes freeform data as UTF-8 already; re-encoding keeps what it could read.
        return drop_invalid_utf8(utf8(texts.front()));
    }
    // Reached when the item holds no strings; the first raw data entry is then read as bytes.
    const TagLib::ByteVectorList raw = item.toByteVectorList();
    if (!raw.isEmpty()) return drop_invalid_utf8(detail::bytes_std(raw.front()));
    return std::nullopt;
}

void set_mp4_tempo(MP4::Tag& tag, int bpm) {
    tag.setItem(mp4_key(mp4::TEMPO), MP4::Item(bpm));
}

std::optional<int> mp4_tempo(const MP4::Tag& tag) {
    const TagLib::String k = mp4_key(mp4::TEMPO);
    if (!tag.contains(k)) return std::nullopt;
    return tag.item(k).toInt();
}

void set_mp4_cover(MP4::Tag& tag, std::string_view image, std::string_view mime) {
    const auto format = contains_png(mime) ? MP4::CoverArt::PNG : MP4::CoverArt::JPEG;
    MP4::CoverArtList list;
    list.append(MP4::CoverArt(format, detail::bytes_tl(image)));
    tag.setItem(mp4_key(mp4::COVER), MP4::Item(list));
}

std::optional<Cover> mp4_cover(const MP4::Tag& tag) {
    const TagLib::String k = mp4_key(mp4::COVER);
    if (!tag.contains(k)) return std::nullopt;
    const MP4::CoverArtList list = tag.item(k).toCoverArtList();
    if (list.isEmpty()) return std::nullopt;
    const MP4::CoverArt& art = list.front();
    return Cover{detail::bytes_std(art.data()),
                 art.format() == MP4::CoverArt::PNG ? "image/png" : "image/jpeg"};
}

}  // namespace djcore::tags
