/*
 * Turns one track's look-up records into the rows the finder keeps, and turns those rows into the
 * JSON sent to the page, which leaves out the full record.
 */
#include "korvel/samplefinder/track_entry.hpp"

#include "djcore/samples_source/samples_source.hpp"

namespace korvel {

TrackEntry make_track_entry(const std::filesystem::path& path, const std::string& label,
                            const std::vector<djcore::samples_source::SampleRecord>& records) {
    TrackEntry entry{path.string(), label, {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        entry.samples.push_back(
            {entry.path + "|" + std::to_string(i), r.artist, r.title, r.year, r.kind,
             r.direction == "original",
             r.url.empty() ? djcore::samples_source::whosampled_url(r.artist, r.title) : r.url, r});
    }
    return entry;
}

nlohmann::json track_entry_json(const TrackEntry& entry) {
    nlohmann::json samples = nlohmann::json::array();
    for (const auto& s : entry.samples) {
        samples.push_back({{"key", s.key},
                           {"artist", s.artist},
                           {"title", s.title},
                           {"year", s.year},
                           {"kind", s.kind},
                           {"original", s.original},
                           {"url", s.url}});
    }
    return {{"path", entry.path}, {"label", entry.label}, {"samples", samples}};
}

}  // namespace korvel
