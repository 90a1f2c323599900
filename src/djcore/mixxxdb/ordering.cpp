/*
 * Finds a set folder's track order. The single newest order playlist (any .m3u8 other than
 * playlist.m3u8) is tried first, then playlist.m3u8, and the first one whose entries still resolve
 * to files wins. If neither yields a file, the folder's audio listing is used. Entries are
 * resolved relative to the set folder and may fall back to a file of the same name with another
 * audio extension.
 */
#include "djcore/mixxxdb/ordering.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "djcore/common/unicode.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> existing_entry(const fs::path& set_dir, const std::string& line) {
    fs::path entry(line);
    if (entry.is_relative()) entry = set_dir / entry;
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) return entry;
    // The chain may have re-encoded a track since the playlist was written.
    for (const auto ext : tools::AUDIO_EXT) {
        // Extensions are tried in the order of tools::AUDIO_EXT and the first regular file wins.
        // An entry whose listed extension is gone thus resolves to the same base name under
        // another extension from that list.
        fs::path other = entry;
        other.replace_extension(std::string(ext));
        if (fs::is_regular_file(other, ec)) return other;
    }
    return std::nullopt;
}

std::vector<fs::path> read_playlist(const fs::path& set_dir, const fs::path& m3u) {
    std::vector<fs::path> files;
    std::ifstream in(m3u, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A byte-order mark is dropped from any line, so a playlist saved with one still matches
        // on its first entry.
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        const std::string text = utrim(line);
        if (text.empty() || text.starts_with('#')) continue;
        if (auto f = existing_entry(set_dir, text)) files.push_back(*f);
    }
    return files;
}

}  // namespace

std::vector<fs::path> _ordered_files(const fs::path& set_dir) {
    std::vector<std::pair<fs::file_time_type, fs::path>> orders;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(set_dir, ec)) {
        const fs::path p = e.path();
        if (p.extension() == ".m3u8" && p.filename() != "playlist.m3u8" && e.is_regular_file()) {
            orders.emplace_back(e.last_write_time(), p);
        }
    }
    std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
        // Newest modification time first; equal times fall back to path order, so the pick does
        // not depend on directory listing order.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<fs::path> candidates;
    // Only the newest order playlist is a candidate. If none of its entries resolve, older order
    // playlists are not tried and playlist.m3u8 comes next.
    if (!orders.empty()) candidates.push_back(orders.front().second);
    candidates.push_back(set_dir / "playlist.m3u8");
    for (const auto& c : candidates) {
        if (!fs::is_regular_file(c, ec)) continue;
        auto files = read_playlist(set_dir, c);
        if (!files.empty()) return files;
    }
    return tools::_audio_files(set_dir);
}

}  // namespace djcore::mixxxdb
