#include "djcore/tags/readers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "djcore/common/numbers.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/tags/container.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/open_file.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/vorbis_tags.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

const std::string TXXX_CAMELOT = "TXXX:" + std::string(id3::CAMELOT);

std::string or_empty(const std::optional<std::string>& s) {
    return s.value_or(std::string());
}

// The ID3 tag of an MP3 file, or of the "ID3 " chunk when the file is a RIFF WAVE file.
struct Id3Source {
    std::unique_ptr<TagLib::MPEG::File> mpeg;
    std::unique_ptr<TagLib::RIFF::WAV::File> wav;
    TagLib::ID3v2::Tag* tag = nullptr;
};

Id3Source open_id3(const fs::path& path) {
    Id3Source s;
    if (detail::looks_like_riff(path)) {
        s.wav = detail::open_wav(path);
        if (s.wav->hasID3v2Tag()) s.tag = s.wav->ID3v2Tag();
    } else {
        s.mpeg = detail::open_mpeg(path);
        if (s.mpeg->hasID3v2Tag()) s.tag = s.mpeg->ID3v2Tag();
    }
    return s;
}

// The Vorbis comment of a FLAC file or of an Ogg stream, whichever the file is.
struct VorbisSource {
    std::unique_ptr<TagLib::FLAC::File> flac;
    detail::OggFile ogg;
    std::optional<VorbisTags> tags;
};

VorbisSource open_vorbis(const fs::path& path) {
    VorbisSource s;
    try {
        s.flac = detail::open_flac(path);
        if (auto* comment = s.flac->xiphComment(false))
            s.tags.emplace(*comment, s.flac.get());
        else {
            // Pictures live outside the comment, so a FLAC file without one still has a view.
            s.tags.emplace(*s.flac->xiphComment(true), s.flac.get());
        }
        return s;
    } catch (const TagError&) {
        s.flac.reset();
    }
    s.ogg = detail::open_ogg(path);
    s.tags.emplace(*s.ogg.comment, nullptr);
    return s;
}

void read_id3(const fs::path& path, SrcTags& out) {
    Id3Source src = open_id3(path);
    if (!src.tag) return;
    const TagLib::ID3v2::Tag& t = *src.tag;
    out.artist = or_empty(_id3_text(t, id3::ARTIST));
    out.title = or_empty(_id3_text(t, id3::TITLE));
    out.album = or_empty(_id3_text(t, id3::ALBUM));
    out.bpm = or_empty(_id3_text(t, id3::BPM));
    out.key = or_empty(_id3_text(t, id3::KEY));
    out.camelot = or_empty(_id3_text(t, TXXX_CAMELOT));
    out.comment = or_empty(id3_comment(t));
    out.cover = id3_cover(t);
}

void read_mp4(const fs::path& path, SrcTags& out) {
    auto file = detail::open_mp4(path);
    const TagLib::MP4::Tag& t = *file->tag();
    out.artist = or_empty(mp4_text(t, mp4::ARTIST));
    out.title = or_empty(mp4_text(t, mp4::TITLE));
    out.album = or_empty(mp4_text(t, mp4::ALBUM));
    out.comment = or_empty(mp4_text(t, mp4::COMMENT));
    if (auto tempo = mp4_tempo(t)) out.bpm = std::to_string(*tempo);
    out.cover = mp4_cover(t);
}

void read_vorbis(const fs::path& path, SrcTags& out) {
    VorbisSource src = open_vorbis(path);
    const VorbisTags& t = *src.tags;
    out.artist = or_empty(t.first(vorbis::ARTIST));
    out.title = or_empty(t.first(vorbis::TITLE));
    out.album = or_empty(t.first(vorbis::ALBUM));
    out.bpm = or_empty(t.first(vorbis::BPM));
    out.key = or_empty(t.first(vorbis::INITIALKEY));
    if (out.key.empty()) out.key = or_empty(t.first(vorbis::KEY));
    out.comment = or_empty(t.first(vorbis::COMMENT));
    if (out.comment.empty()) out.comment = or_empty(t.first(vorbis::DESCRIPTION));
    out.camelot = or_empty(t.first(vorbis::CAMELOT));
    out.cover = t.cover();
}

// A tempo of 0 is how several programs say "not analysed".
std::optional<int> positive(std::optional<int> bpm) {
    if (bpm && *bpm > 0) return bpm;
    return std::nullopt;
}

BpmCam bpm_cam_id3(const fs::path& path) {
    // Opened as MPEG, a FLAC or MP4 file is searched end to end for a tag it cannot hold (over
    // a second per track): only MPEG and WAV files, or a file that opens with a tag, are read.
    const Container c = container_of_file(path);
    if (c != Container::Id3 && c != Container::Wav && !detail::starts_with_id3(path)) return {};
    Id3Source src = open_id3(path);
    BpmCam found;
    if (!src.tag) return found;
    if (auto text = _id3_text(*src.tag, id3::BPM)) found.bpm = positive(whole_bpm(*text));
    found.camelot = _id3_text(*src.tag, TXXX_CAMELOT);
    return found;
}

BpmCam bpm_cam_mp4(const fs::path& path) {
    auto file = detail::open_mp4(path);
    BpmCam found;
    found.bpm = positive(mp4_tempo(*file->tag()));
    found.camelot = mp4_text(*file->tag(), mp4::CAMELOT);
    return found;
}

BpmCam bpm_cam_vorbis(const fs::path& path) {
    VorbisSource src = open_vorbis(path);
    BpmCam found;
    for (std::string_view field : vorbis::BPM_FIELDS) {
        if (auto text = src.tags->first(field)) {
            if ((found.bpm = positive(whole_bpm(*text)))) break;
        }
    }
    found.camelot = src.tags->first(vorbis::CAMELOT);
    return found;
}

// Runs one reader; a form that cannot be opened gives nothing.
template <typename F>
auto quietly(F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::optional<int> whole_bpm(const std::string& text) {
    const auto value = parse_double(text);
    if (!value || std::fabs(*value) > 1e6) return std::nullopt;
    return static_cast<int>(round_half_even_int(*value));
}

namespace {

// Throws TagError when the file cannot be opened as its container.
void read_src_tags_into(const fs::path& path, SrcTags& out) {
    switch (container_of_file(path)) {
        case Container::Flac:
        case Container::Ogg:
            read_vorbis(path, out);
            break;
        case Container::Mp4:
            read_mp4(path, out);
            break;
        case Container::Id3:
        case Container::Wav:
            read_id3(path, out);
            break;
    }
}

}  // namespace

SrcTags _read_src_tags(const fs::path& path) {
    SrcTags out;
    try {
        read_src_tags_into(path, out);
    } catch (const std::exception&) {
        // Fields not read yet stay empty.
    }
    return out;
}

std::optional<SrcTags> read_src_tags_if_readable(const fs::path& path) {
    SrcTags out;
    try {
        read_src_tags_into(path, out);
        // TagLib opens any bytes as MP3; one without a single MPEG frame holds no audio.
        if (container_of_file(path) == Container::Id3 && !detail::looks_like_riff(path) &&
            detail::open_mpeg(path)->firstFrameOffset() < 0) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

std::string _read_comment(const fs::path& path) {
    return _read_src_tags(path).comment;
}

BpmCam _read_bpm_cam_tags(const fs::path& path) {
    for (auto reader : {bpm_cam_id3, bpm_cam_mp4}) {
        BpmCam found = quietly([&] { return reader(path); });
        if (found.bpm || found.camelot) return found;
    }
    return quietly([&] { return bpm_cam_vorbis(path); });
}

bool _has_cover(const fs::path& path) {
    const SrcTags tags = _read_src_tags(path);
    return tags.cover && tags.cover->data.size() > COVER_MIN_BYTES;
}

}  // namespace djcore::tags

namespace djcore::tags::detail {

std::optional<std::string> read_field(const fs::path& path, std::string_view id3_key,
                                      std::string_view mp4_key, std::string_view vorbis_field) {
    return quietly([&]() -> std::optional<std::string> {
        switch (container_of_file(path)) {
            case Container::Flac:
            case Container::Ogg:
                return open_vorbis(path).tags->first(vorbis_field);
            case Container::Mp4:
                return mp4_text(*open_mp4(path)->tag(), mp4_key);
            case Container::Id3:
            case Container::Wav:
                if (const Id3Source src = open_id3(path); src.tag)
                    return _id3_text(*src.tag, id3_key);
                return std::nullopt;
        }
        return std::nullopt;
    });
}

}  // namespace djcore::tags::detail
