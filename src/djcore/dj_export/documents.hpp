#pragma once
// The two collection documents as text, from plain records only: no files, no system calls.

#include <functional>
#include <string>
#include <vector>

#include "djcore/dj_export/export.hpp"

namespace djcore::dj_export::detail {

// The rekordbox document: every track in the collection and one playlist holding them all.
std::string rekordbox_xml(const std::vector<ExportTrack>& tracks, const std::string& playlist);

// Several playlists over one collection; each names its tracks by collection key (from 1).
struct XmlPlaylist {
    std::string name;
    std::vector<std::size_t> keys;
};
std::string rekordbox_xml(const std::vector<ExportTrack>& collection,
                          const std::vector<XmlPlaylist>& playlists);

using Locate = std::function<TraktorLocation(const std::string& path)>;

// The Traktor document; `uuid` names the playlist, `locate` places each file on its volume.
std::string traktor_nml(const std::vector<ExportTrack>& tracks, const std::string& playlist,
                        const std::string& uuid, const Locate& locate);

// 32 lower-case hexadecimal digits from a fresh random source.
std::string random_uuid_hex();

// A hot-cue slot counts only in 0 to 7.
inline bool valid_slot(std::int64_t hotcue) {
    return hotcue >= 0 && hotcue <= 7;
}

}  // namespace djcore::dj_export::detail
