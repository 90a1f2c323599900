/*
 * Finds missing cover art through the iTunes search service and embeds it in each file.
 * backfill_covers skips files that already have a cover and builds a search from the artist and
 * title tags, falling back to the file name. _itunes_cover queries with a term from itunes_term,
 * enlarges the artwork link with large_artwork_url and downloads it. Look-ups run in parallel,
 * while embedding, progress and log lines follow in track order.
 */
#include "djcore/analyze/covers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "djcore/common/ordered_pool.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/web.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

// Joins the non-empty parts with one space, trims, and percent-encodes every other byte. So "A &
// B" becomes "A%20%26%20B", and each UTF-8 byte of a non-ASCII letter is encoded on its own.
std::string itunes_term(const std::string& artist, const std::string& title) {
    std::string joined;
    for (const auto& part : {artist, title}) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    joined = utrim(joined);
    std::string out;
    for (unsigned char c : joined) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string large_artwork_url(const std::string& url) {
    // Each size segment is rewritten, so "/100x100bb.jpg" becomes "/600x600bb.jpg"; text between
    // matches is copied unchanged, using ICU UTF-16 offsets.
    static const Regex SIZE_RE(R"(/\d+x\d+bb\.(jpg|png))");
    const auto u = to_ustr(url);
    icu::UnicodeString out;
    int32_t pos = 0;
    for (const auto& m : SIZE_RE.find_all(u)) {
        out += icu::UnicodeString(u, pos, m.start - pos);
        out += icu::UnicodeString(u"/600x600bb.");
        out += *m.groups[1];
        pos = m.end;
    }
    out += icu::UnicodeString(u, pos);
    return to_utf8(out);
}

std::optional<Cover> _itunes_cover(const std::string& artist, const std::string& title) {
    const std::string term = itunes_term(artist, title);
    // With both artist and title empty there is nothing to search.
    if (term.empty()) return std::nullopt;
    try {
        const auto data = nlohmann::json::parse(tools::_fetch(
            std::string(ITUNES_BASE) + "/search?term=" + term + "&entity=song&limit=1"));
        // at() throws on a missing key; that and any fetch or parse failure end in the catch as no
        // cover.
        const auto& results = data.at("results");
        if (!results.is_array() || results.empty()) return std::nullopt;
        const auto& first = results.at(0);
        std::string link;
        // The 100-pixel link is preferred over the 60-pixel one.
        for (const char* key : {"artworkUrl100", "artworkUrl60"}) {
            if (first.contains(key) && first[key].is_string() &&
                !first[key].get<std::string>().empty()) {
                link = first[key].get<std::string>();
                break;
            }
        }
        if (link.empty()) return std::nullopt;
        link = large_artwork_url(link);
        std::string bytes = tools::_fetch_bytes(link, 30);
        // A download under 3000 bytes is not taken as a cover.
        if (bytes.size() < 3000) return std::nullopt;
        std::string lower = link;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The MIME type follows the link's extension regardless of case, and anything not ending
        // in .png counts as JPEG.
        const bool png = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
        return Cover{std::move(bytes), png ? "image/png" : "image/jpeg"};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int backfill_covers(const fs::path& folder, const LogFn& log, const ProgressFn& progress) {
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    struct LookUp {
        bool missing = false;
        std::optional<Cover> cover;
    };
    // The look-ups wait on the network: they run side by side; embedding and the log lines
    // follow in track order.
    const auto look_up = [&](std::size_t i) {
        LookUp found;
        const fs::path& file = files[i];
        // A file that has a cover is neither looked up nor counted as missing.
        if (tags::_has_cover(file)) return found;
        found.missing = true;
        const auto src = tags::_read_src_tags(file);
        std::string title = src.title;
        // Without a title tag the file name is used, with its order prefix removed.
        if (title.empty()) title = tags::strip_order_prefix(file.stem().string());
        found.cover = _itunes_cover(src.artist, title);
        return found;
    };
    int missing = 0, added = 0;
    const auto report = [&](std::size_t i, LookUp& found) {
        // Progress advances for every file, missing or not.
        if (progress) progress(static_cast<int>(i) + 1, n);
        if (!found.missing) return;
        ++missing;
        const fs::path& file = files[i];
        if (found.cover && tags::_embed_cover_one(file, found.cover->bytes, found.cover->mime)) {
            ++added;
            const auto name = to_ustr(file.filename().string());
            // The logged name is cut to at most 50 code points, never inside a character.
            log("  cover added: " + to_utf8(icu::UnicodeString(name, 0, name.moveIndex32(0, 50))));
        }
    };
    for_each_in_order<LookUp>(files.size(), track_workers(), look_up, report);
    if (missing > 0) {
        log(fmt::format("Cover backfill: {}/{} missing cover(s) added via iTunes.", added,
                        missing));
    } else if (n > 0) {
        log("Cover backfill: all tracks already had a cover.");
    }
    // The count of embedded covers, not of missing ones.
    return added;
}

}  // namespace djcore::analyze
