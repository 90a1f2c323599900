/*
 * Collects the track requests found in one pasted text, in a fixed order: items of Spotify
 * playlists and albums, Spotify track links, YouTube, SoundCloud and Deezer links, then "artist -
 * title" lines. The first list with a name sets the set name. Everything is gathered first and
 * then deduplicated by request_key, so earlier sources win.
 */
#include "djcore/input/resolve.hpp"

#include <fmt/format.h>

#include <set>

#include "djcore/input/links.hpp"
#include "djcore/setid/tracklist_text.hpp"
#include "djcore/spotify/pages.hpp"

namespace djcore::input {

namespace {

// The key uses the strongest identity the request has: url, then id, then artist and title, with a
// missing part written as "None".
std::string request_key(const TrackRequest& r) {
    if (r.url) return "url:" + *r.url;
    if (r.id) return "id:" + *r.id;
    return r.artist.value_or("None") + "|" + r.title.value_or("None");
}

}  // namespace

ResolveResult resolve_inputs(const std::string& text, const LogFn& log) {
    ResolveResult result;
    std::vector<TrackRequest> all;

    for (const auto& list : find_list_links(text)) {
        log("Reading playlist/album via public page (" + list.kind + ") ...");
        spotify::ListResult got;
        // An unreadable list is logged and skipped; got stays empty, so the other links and lines
        // still resolve.
        try {
            got = spotify::resolve_list(list.kind, list.id);
        } catch (const std::exception& e) {
            log(std::string("  could not read the list: ") + e.what());
        }
        if (got.name && !result.set_name) result.set_name = got.name;
        if (!got.items.empty()) {
            log(fmt::format("  {} tracks found.", got.items.size()));
            // A list of 100 or more items is taken as possibly cut short by the public page.
            if (got.items.size() >= 100) {
                result.warning =
                    "Spotify publicly shows at most ~100 tracks. Does the playlist have more? "
                    "Copy the rest in the Spotify desktop app (select all, copy) and paste those "
                    "links here as well.";
            }
            for (const auto& item : got.items)
                all.push_back(TrackRequest::spotify(item.id, item.artist, item.title));
        }
    }

    for (const auto& track : find_track_links(text)) {
        all.push_back(TrackRequest::spotify(track.id, std::nullopt, std::nullopt));
    }

    for (const char* source : {"youtube", "soundcloud", "deezer"}) {
        for (const auto& link : find_direct_links(text, source)) {
            all.push_back(TrackRequest::direct(link.url, source));
            log(std::string("Direct ") + source + " link added.");
        }
    }

    const auto lines = setid::parse_text_tracks(text);
    if (!lines.empty()) {
        for (const auto& t : lines) all.push_back(TrackRequest::search(t.artist, t.title));
        log(fmt::format("{} tracks from pasted text (artist - title).", lines.size()));
    }

    std::set<std::string> seen;
    for (auto& r : all) {
        // Only the first request of each key is kept, so a track that is both in a list and linked
        // alone keeps the list's artist and title.
        if (seen.insert(request_key(r)).second) result.requests.push_back(std::move(r));
    }
    return result;
}

}  // namespace djcore::input
