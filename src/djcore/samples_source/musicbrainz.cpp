/*
 * Finds a track's recording in MusicBrainz by search, then reads that recording's sample relations
 * and turns them into SampleRecords. Every request goes through musicbrainz_get, so each one waits
 * for the process-wide spacing. Each related recording without an artist credit costs one more
 * such request, unless the "mbart" cache already holds its credit. The throwing functions serve
 * callers that must tell a failure from an empty answer; the underscore wrappers serve those that
 * need not.
 */
#include "djcore/samples_source/musicbrainz.hpp"

#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"
#include "djcore/samples_source/lookup_cache.hpp"
#include "djcore/samples_source/services.hpp"

namespace djcore::samples_source {

using nlohmann::json;

namespace {

std::string mb_text(const json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string artist_credit(const json& entity) {
    std::string text;
    // Joins every credit's name and join phrase in order, e.g. [{name A, joinphrase " & "}, {name
    // B}] gives "A & B"; a missing or non-array artist-credit gives empty.
    const json credits = entity.is_object() ? entity.value("artist-credit", json()) : json();
    if (!credits.is_array()) return text;
    for (const auto& c : credits) text += mb_text(c, "name") + mb_text(c, "joinphrase");
    return strip(text);
}

}  // namespace

std::optional<std::string> mb_recording_id(const std::string& artist, const std::string& title) {
    std::string query = "recording:\"" + title + "\"";
    if (!strip(artist).empty()) query += " AND artist:\"" + artist + "\"";
    const json body = musicbrainz_get("recording?query=" + net::percent_encode(query) + "&limit=5");
    const json recordings = body.value("recordings", json());
    if (!recordings.is_array()) return std::nullopt;
    // An empty normalised title is found at position 0 of any title, so in that case the first
    // recording with an id is taken.
    const std::string wanted = _norm(title);
    std::optional<std::string> first;
    for (const auto& rec : recordings) {
        const std::string id = mb_text(rec, "id");
        // Recordings without an id are skipped; the first recording that has an id is the fallback
        // when no title matches.
        if (id.empty()) continue;
        if (_norm(mb_text(rec, "title")).find(wanted) != std::string::npos) return id;
        if (!first) first = id;
    }
    return first;
}

std::vector<SampleRecord> mb_sample_records(const std::string& recording_id) {
    const json body =
        musicbrainz_get("recording/" + net::percent_encode(recording_id) + "?inc=recording-rels");
    std::vector<SampleRecord> out;
    const json relations = body.value("relations", json());
    if (!relations.is_array()) return out;
    for (const auto& rel : relations) {
        if (mb_text(rel, "type") != "samples material") continue;
        const json target = rel.value("recording", json());
        SampleRecord r;
        r.title = mb_text(target, "title");
        if (r.title.empty()) continue;
        r.artist = artist_credit(target);
        if (r.artist.empty() && !mb_text(target, "id").empty())
            r.artist = mb_recording_artist(mb_text(target, "id"));
        // Keeps the first four characters of the date, e.g. "1979-05-01" gives "1979"; a missing
        // or empty date stays empty.
        r.year = mb_text(target, "first-release-date").substr(0, 4);
        // Any direction other than "forward", including none, is read as the related recording
        // sampling this one.
        r.direction = mb_text(rel, "direction") == "forward" ? "original" : "sampled_by";
        r.kind = "sample";
        r.source = "musicbrainz";
        out.push_back(std::move(r));
    }
    return out;
}

std::string mb_recording_artist(const std::string& recording_id) {
    if (const auto cached = cache_get("mbart", recording_id, MBART_MAX_AGE_S);
        cached && cached->is_string()) {
        return cached->get<std::string>();
    }
    const std::string credit = artist_credit(
        musicbrainz_get("recording/" + net::percent_encode(recording_id) + "?inc=artists"));
    // A stored credit stays valid for 365 days (MBART_MAX_AGE_S).
    cache_put("mbart", recording_id, credit);
    return credit;
}

std::optional<std::string> _mb_find_recording(const std::string& artist, const std::string& title) {
    try {
        return mb_recording_id(artist, title);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<SampleRecord> _mb_sample_relations(const std::string& recording_id) {
    try {
        return mb_sample_records(recording_id);
    } catch (const std::exception&) {
        return {};
    }
}

std::string _mb_artist(const std::string& recording_id) {
    try {
        return mb_recording_artist(recording_id);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace djcore::samples_source
