/*
 * Builds rekordbox.xml for the stick. Each playlist's tracks are looked up in dest_map and
 * rewritten by on_stick to their stick location and title. Each destination enters one shared
 * collection once, and playlists refer to it by 1-based collection keys; the document is written
 * atomically.
 */
#include "djcore/common/atomic_file.hpp"
#include "djcore/dj_export/documents.hpp"
#include "djcore/pioneer/usb_export.hpp"

namespace djcore::pioneer {

namespace fs = std::filesystem;

namespace {

// Example: "Song.stem" becomes "Song"; the match is case-sensitive and removes one suffix only.
std::string without_stem_suffix(std::string s) {
    constexpr std::string_view suffix = ".stem";
    if (s.size() >= suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
        s.resize(s.size() - suffix.size());
    return s;
}

// The track as the stick's collection lists it: at its destination, named after the position
// prefix when it has no title, and with a grid only when it has a tempo.
mixxxdb::ExportTrack on_stick(mixxxdb::ExportTrack t, const fs::path& dest) {
    if (t.title.empty()) {
        const std::string name = dest.filename().string();
        // Drops the first 6 and last 4 characters, so "003 - Song.mp3" gives "Song"; names of 10
        // characters or fewer give an empty title.
        t.title = name.size() > 10 ? name.substr(6, name.size() - 10) : std::string();
    }
    t.title = without_stem_suffix(t.title);
    t.location = dest.string();
    if (t.bpm == 0) t.first_beat_sec.reset();
    return t;
}

}  // namespace

int write_rekordbox_xml(const Playlists& playlists, const std::map<std::string, fs::path>& dest_map,
                        const fs::path& out) {
    std::vector<mixxxdb::ExportTrack> collection;
    std::map<fs::path, std::size_t> key_of;
    std::vector<dj_export::detail::XmlPlaylist> lists;
    for (const auto& [name, tracks] : playlists) {
        dj_export::detail::XmlPlaylist list{name, {}};
        for (const auto& t : tracks) {
            const auto dest = dest_map.find(t.location);
            // Locations absent from dest_map are left out of both the list and the collection.
            if (dest == dest_map.end()) continue;
            // The first meeting with a destination assigns its key and later repeats reuse it, so
            // the returned count is of distinct destinations.
            auto [it, fresh] = key_of.emplace(dest->second, collection.size() + 1);
            if (fresh) collection.push_back(on_stick(t, dest->second));
            list.keys.push_back(it->second);
        }
        lists.push_back(std::move(list));
    }
    write_file_atomic(out, dj_export::detail::rekordbox_xml(collection, lists));
    return static_cast<int>(collection.size());
}

}  // namespace djcore::pioneer
