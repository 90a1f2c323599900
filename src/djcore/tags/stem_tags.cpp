/*
 * Carries tags into MP4 stem files and club edits, always writing through edit_mp4_file.
 * copy_tags_to_stem reads the source track by its container and writes only the non-empty fields
 * into the stem. copy_mp4_atoms copies every item of one MP4 tag onto another. _copy_club_tags
 * carries the club keys that the stem has into the club edit and marks its title. The log callback
 * may be empty.
 */
#include "djcore/tags/stem_tags.hpp"

#include <fmt/format.h>

#include <map>

#include "djcore/tags/apply.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/open_file.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/writers.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CLUB_TITLE_SUFFIX = " (club)";

void say(const LogFn& log, const std::string& line) {
    // With an empty log function, a message is dropped.
    if (log) log(line);
}

}  // namespace

void copy_mp4_atoms(const fs::path& from, const fs::path& to) {
    const auto source = detail::open_mp4(from);
    const TagLib::MP4::ItemMap items = source->tag()->itemMap();
    edit_mp4_file(to, [&](TagLib::MP4::Tag& t) {
        // setItem replaces an item that has the same key.
        for (auto it = items.begin(); it != items.end(); ++it) t.setItem(it->first, it->second);
    });
}

void copy_tags_to_stem(const fs::path& stem, const fs::path& source, const LogFn& log) {
    const SrcTags src = _read_src_tags(source);
    const std::string comment =
        src.comment.empty() ? key_comment(src.camelot, src.key) : src.comment;
    const std::string stem_name = stem.filename().string();
    try {
        // This open only checks that the stem is a readable MP4 before anything is written. A
        // failure here is logged and skipped, while a failure inside edit_mp4_file below reaches
        // the caller.
        detail::open_mp4(stem);
    } catch (const std::exception& e) {
        say(log, fmt::format("  skipping metadata ({}): {}", stem_name, e.what()));
        return;
    }
    // Rounds half to even, so "127.5" gives 128. Text that is not a number gives no tempo, and the
    // tmpo atom is left as it was.
    const std::optional<int> bpm = whole_bpm(src.bpm);
    edit_mp4_file(stem, [&](TagLib::MP4::Tag& t) {
        if (!src.title.empty()) set_mp4_text(t, mp4::TITLE, src.title);
        if (!src.artist.empty()) set_mp4_text(t, mp4::ARTIST, src.artist);
        if (!src.album.empty()) set_mp4_text(t, mp4::ALBUM, src.album);
        if (!comment.empty()) set_mp4_text(t, mp4::COMMENT, comment);
        if (bpm) set_mp4_tempo(t, *bpm);
        if (!src.key.empty()) {
            try {
                set_mp4_text(t, mp4::KEY, src.key);
            } catch (const std::exception&) {
                // The key is a convenience in the stem; the rest must still be saved.
            }
        }
        if (src.cover) {
            try {
                // A cover that cannot be set is logged, and the other fields are still saved.
                set_mp4_cover(t, src.cover->data, src.cover->mime);
            } catch (const std::exception& e) {
                say(log, fmt::format("  skipping cover ({}): {}", stem_name, e.what()));
            }
        }
    });
}

void _copy_club_tags(const fs::path& stem, const fs::path& club, const LogFn& log) {
    try {
        std::map<std::string, TagLib::MP4::Item> carried;
        {
            // The stem is released when this block ends, before the club edit is written. Only
            // keys that the stem holds enter `carried`.
            auto from = detail::open_mp4(stem);
            const TagLib::MP4::Tag& t = *from->tag();
            for (std::string_view key : detail::CLUB_TAGKEYS) {
                if (t.contains(mp4_key(key)))
                    carried.emplace(std::string(key), t.item(mp4_key(key)));
            }
        }
        edit_mp4_file(club, [&](TagLib::MP4::Tag& t) {
            for (std::string_view key : detail::CLUB_TAGKEYS) {
                const auto it = carried.find(std::string(key));
                if (it != carried.end()) t.setItem(mp4_key(key), it->second);
            }
            // "Track" becomes "Track (club)". A title already ending in the seven characters "
            // (club)" is kept, and an empty or absent title is left as it is.
            if (auto title = mp4_text(t, mp4::TITLE); title && !title->empty()) {
                // A second run over a club edit whose stem has no title must not stack suffixes.
                const bool marked =
                    title->size() >= CLUB_TITLE_SUFFIX.size() &&
                    title->compare(title->size() - CLUB_TITLE_SUFFIX.size(),
                                   CLUB_TITLE_SUFFIX.size(), CLUB_TITLE_SUFFIX) == 0;
                if (!marked) set_mp4_text(t, mp4::TITLE, *title + std::string(CLUB_TITLE_SUFFIX));
            }
        });
    } catch (const std::exception& e) {
        // Any failure, including one opening the stem, ends up here: it is logged and never
        // rethrown.
        say(log, fmt::format("  club tags could not be written: {}", e.what()));
    }
}

}  // namespace djcore::tags
