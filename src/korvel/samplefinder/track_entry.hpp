#pragma once
// A set's track with the recordings it samples and that sample it, in the form the page and
// the command line show.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "djcore/samples_source/records.hpp"

namespace korvel {

struct SampleEntry {
    std::string key;  // "{path}|{index}"
    std::string artist;
    std::string title;
    std::string year;
    std::string kind;
    bool original = false;
    std::string url;                              // the record's page, else a WhoSampled search
    djcore::samples_source::SampleRecord record;  // kept for adding; never sent to the page
};

struct TrackEntry {
    std::string path;
    std::string label;
    std::vector<SampleEntry> samples;
};

TrackEntry make_track_entry(const std::filesystem::path& path, const std::string& label,
                            const std::vector<djcore::samples_source::SampleRecord>& records);

// {path, label, samples: [{key, artist, title, year, kind, original, url}]}.
nlohmann::json track_entry_json(const TrackEntry& entry);

}  // namespace korvel
