#pragma once
// Song relationships from Genius's public web API (no token): samples, interpolations and the
// songs that sample or interpolate the track.

#include <optional>
#include <string>
#include <vector>

#include "djcore/samples_source/records.hpp"

namespace djcore::samples_source {

// The id of the song best matching the track: the first song hit whose normalised title holds
// the normalised search title, else the first song hit. Nothing when there is none; throws on
// a network error or an unreadable answer.
std::optional<long long> genius_song_id(const std::string& artist, const std::string& title);
// The song's relationships of the GENIUS_RELS types as records. Throws like genius_song_id.
std::vector<SampleRecord> genius_song_records(long long song_id);

// The same look-ups for callers that only want an answer: any error gives nothing.
std::optional<long long> _genius_find_song_id(const std::string& artist, const std::string& title);
std::vector<SampleRecord> _genius_samples(long long song_id);

}  // namespace djcore::samples_source
