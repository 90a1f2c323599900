#pragma once
// "Samples material" relationships between recordings in the MusicBrainz web service.

#include <optional>
#include <string>
#include <vector>

#include "djcore/samples_source/records.hpp"

namespace djcore::samples_source {

// The id of the recording best matching the track: the first whose normalised title equals or
// holds the normalised search title, else the first found. Nothing when none was found;
// throws on a network error or an unreadable answer.
std::optional<std::string> mb_recording_id(const std::string& artist, const std::string& title);
// The recording's "samples material" relations as records; a related recording without an
// artist credit gets it from `mb_recording_artist`. Throws like mb_recording_id.
std::vector<SampleRecord> mb_sample_records(const std::string& recording_id);
// A recording's artist credit (names and join phrases), cached as "mbart" including an empty
// answer. Throws on errors, which are not cached.
std::string mb_recording_artist(const std::string& recording_id);

// The same look-ups for callers that only want an answer: errors give nothing or empty.
std::optional<std::string> _mb_find_recording(const std::string& artist, const std::string& title);
std::vector<SampleRecord> _mb_sample_relations(const std::string& recording_id);
std::string _mb_artist(const std::string& recording_id);

}  // namespace djcore::samples_source
