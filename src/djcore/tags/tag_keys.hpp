#pragma once
// Every tag key the system reads or writes, per container, and the fixed values that go with
// them. Other modules name tags through these constants so that one spelling holds everywhere.

#include <array>
#include <string_view>

namespace djcore::tags {

// ID3v2 frame ids and TXXX descriptions.
namespace id3 {
inline constexpr std::string_view TITLE = "TIT2";
inline constexpr std::string_view ARTIST = "TPE1";
inline constexpr std::string_view ALBUM = "TALB";
inline constexpr std::string_view BPM = "TBPM";
inline constexpr std::string_view KEY = "TKEY";
inline constexpr std::string_view COMMENT = "COMM";
inline constexpr std::string_view PICTURE = "APIC";
inline constexpr std::string_view RATING = "POPM";
inline constexpr std::string_view OBJECT = "GEOB";
inline constexpr std::string_view USER_TEXT = "TXXX";
// Descriptions of user-defined text frames ("TXXX:NAME").
inline constexpr std::string_view CAMELOT = "CAMELOT";
inline constexpr std::string_view SOURCE = "SOURCE";
inline constexpr std::string_view ENERGY = "ENERGY";
inline constexpr std::string_view RG_GAIN = "REPLAYGAIN_TRACK_GAIN";
inline constexpr std::string_view RG_PEAK = "REPLAYGAIN_TRACK_PEAK";
inline constexpr std::string_view BEATGRID_VERIFIED = "BEATGRID_VERIFIED";
inline constexpr std::string_view DRIFT_SCAN = "DRIFT_SCAN";
// The language and description every comment frame is written with.
inline constexpr std::string_view COMMENT_LANG = "eng";
inline constexpr std::string_view COVER_DESCRIPTION = "Cover";
// GEOB descriptions of the Serato markers.
inline constexpr std::string_view SERATO_BEATGRID = "Serato BeatGrid";
inline constexpr std::string_view SERATO_MARKERS2 = "Serato Markers2";
}  // namespace id3

// MP4 item keys (the copyright sign is U+00A9, which TagLib keys as the Latin-1 byte 0xA9).
namespace mp4 {
inline constexpr std::string_view TITLE = "\xA9nam";
inline constexpr std::string_view ARTIST =
    "\xA9"
    "ART";
inline constexpr std::string_view ALBUM =
    "\xA9"
    "alb";
inline constexpr std::string_view COMMENT =
    "\xA9"
    "cmt";
inline constexpr std::string_view TEMPO = "tmpo";
inline constexpr std::string_view COVER = "covr";
// Freeform atoms: "----:com.apple.iTunes:" + name.
inline constexpr std::string_view FREEFORM_PREFIX = "----:com.apple.iTunes:";
inline constexpr std::string_view KEY = "----:com.apple.iTunes:initialkey";
inline constexpr std::string_view CAMELOT = "----:com.apple.iTunes:CAMELOT";
inline constexpr std::string_view SOURCE = "----:com.apple.iTunes:SOURCE";
inline constexpr std::string_view RATING = "----:com.apple.iTunes:RATING";
inline constexpr std::string_view ENERGY = "----:com.apple.iTunes:ENERGY";
inline constexpr std::string_view RG_GAIN = "----:com.apple.iTunes:replaygain_track_gain";
inline constexpr std::string_view RG_PEAK = "----:com.apple.iTunes:replaygain_track_peak";
inline constexpr std::string_view BEATGRID_VERIFIED = "----:com.apple.iTunes:BEATGRID_VERIFIED";
inline constexpr std::string_view DRIFT_SCAN = "----:com.apple.iTunes:DRIFT_SCAN";
}  // namespace mp4

// Vorbis comment field names (FLAC, and the Ogg and Opus files of a set folder).
namespace vorbis {
inline constexpr std::string_view TITLE = "TITLE";
inline constexpr std::string_view ARTIST = "ARTIST";
inline constexpr std::string_view ALBUM = "ALBUM";
inline constexpr std::string_view BPM = "BPM";
inline constexpr std::string_view KEY = "KEY";
inline constexpr std::string_view INITIALKEY = "INITIALKEY";
inline constexpr std::string_view CAMELOT = "CAMELOT";
inline constexpr std::string_view COMMENT = "COMMENT";
inline constexpr std::string_view DESCRIPTION = "DESCRIPTION";
inline constexpr std::string_view SOURCE = "SOURCE";
inline constexpr std::string_view RATING = "RATING";
inline constexpr std::string_view ENERGY = "ENERGY";
inline constexpr std::string_view RG_GAIN = "REPLAYGAIN_TRACK_GAIN";
inline constexpr std::string_view RG_PEAK = "REPLAYGAIN_TRACK_PEAK";
inline constexpr std::string_view BEATGRID_VERIFIED = "BEATGRID_VERIFIED";
inline constexpr std::string_view DRIFT_SCAN = "DRIFT_SCAN";
inline constexpr std::string_view MASTERING = "MASTERING";
// Other programs store the tempo under these names; read in this order.
inline constexpr std::array<std::string_view, 3> BPM_FIELDS = {"BPM", "TBPM", "TEMPO"};
}  // namespace vorbis

// The POPM owner for star ratings, meant to be the one rekordbox itself uses so that rekordbox
// (and Serato, which reads the same frame) shows the stars the system sets. Taken from public
// DJ tagging code; not yet checked against a file rated by rekordbox. Change it only here.
inline constexpr std::string_view POPM_OWNER = "rekordbox@rekordbox.com";

// A cover counts only above this many bytes: smaller pictures are placeholders.
inline constexpr std::size_t COVER_MIN_BYTES = 3000;

// Subfolder of a set folder that holds club edits.
inline constexpr std::string_view CLUB_SUBDIR = "club";

// Markers of the samples and originals blocks; the default marker set of comment merges.
inline constexpr std::string_view SAMPLES_MARKER = "\U0001F39A Samples:";
inline constexpr std::string_view ORIGINALS_MARKER = "\U0001F4C0 Origineel";
// The originals block of a recording when no track that samples it is known.
inline constexpr std::string_view ORIGINALS_SOURCE_BLOCK = "\U0001F4C0 Origineel (bron-track)";
inline constexpr std::array<std::string_view, 2> SMP_MARKERS = {SAMPLES_MARKER, ORIGINALS_MARKER};

// The order prefix of a set file's name: "128 - " and then optionally "8A - ", each half
// optional. ICU syntax; removing the match gives the bare name.
inline constexpr std::string_view PREFIX_RE = R"(^(?:\d{3} - )?(?:\d{1,2}[AB] - )?)";

namespace detail {
// Separator between the pieces of a comment: two spaces, a middle dot, two spaces.
inline constexpr std::string_view CMT_SEP = "  \u00B7  ";

struct SourceLabel {
    std::string_view source;
    std::string_view label;
};
inline constexpr std::array<SourceLabel, 3> SOURCE_LABELS = {{
    {"youtube", "YouTube"},
    {"soundcloud", "SoundCloud"},
    {"deezer", "Deezer (FLAC)"},
}};

// POPM rating byte per star count, index = stars; any other count gives STAR_POPM_DEFAULT.
inline constexpr std::array<int, 6> STAR_POPM = {153, 51, 102, 153, 204, 255};
inline constexpr int STAR_POPM_DEFAULT = 153;

// MP4 atoms carried from a stem file to its club edit, in this order.
inline constexpr std::array<std::string_view, 8> CLUB_TAGKEYS = {
    mp4::TITLE, mp4::ARTIST, mp4::ALBUM, mp4::COMMENT,
    mp4::TEMPO, mp4::COVER,  mp4::KEY,   mp4::CAMELOT};
}  // namespace detail

}  // namespace djcore::tags
