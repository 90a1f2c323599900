/*
 * Looks up a song through the Genius API and reads the songs related to it. genius_song_id
 * searches by artist and title. It returns the first song hit whose normalised title contains the
 * normalised wanted title, otherwise the first song hit. genius_song_records fetches one song and
 * turns each related song, under a relationship type listed in GENIUS_RELS, into a SampleRecord.
 * The underscore wrappers turn any exception from these lookups into an empty result.
 */
#include "djcore/samples_source/genius.hpp"

#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"
#include "djcore/samples_source/services.hpp"

namespace djcore::samples_source {

using nlohmann::json;

namespace {

// The API wraps its answers in "response"; a bare answer is read the same way.
const json& genius_payload(const json& body) {
    const auto it = body.find("response");
    return it != body.end() && it->is_object() ? *it : body;
}

// Empty when j is not an object, or the key is missing or not a string.
std::string genius_text(const json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 0 when the key is missing or not a number.
long long genius_count(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<long long>() : 0;
}

// Prefers the hits of the first section typed "song". Without such a section, the hits of every
// section are joined in order.
json song_hits(const json& sections) {
    json hits = json::array();
    if (!sections.is_array()) return hits;
    for (const auto& s : sections) {
        if (s.is_object() && genius_text(s, "type") == "song" && s.value("hits", json()).is_array())
            return s["hits"];
    }
    for (const auto& s : sections) {
        if (!s.is_object() || !s.value("hits", json()).is_array()) continue;
        for (const auto& h : s["hits"]) hits.push_back(h);
    }
    return hits;
}

SampleRecord genius_record(const json& song, const GeniusRel& rel) {
    SampleRecord r;
    // Artist comes from primary_artist.name, falling back to artist_names.
    r.artist = genius_text(song.value("primary_artist", json()), "name");
    if (r.artist.empty()) r.artist = genius_text(song, "artist_names");
    r.title = genius_text(song, "title");
    const json year = song.value("release_date_components", json()).is_object()
                          ? song["release_date_components"].value("year", json())
                          : json();
    // The year may arrive as an integer or a string; any other form leaves it unset.
    if (year.is_number_integer())
        r.year = std::to_string(year.get<long long>());
    else if (year.is_string())
        r.year = year.get<std::string>();
    r.direction = rel.direction;
    r.kind = rel.kind;
    r.source = "genius";
    // Popularity is annotation_count plus pyongs_count, each counting 0 when absent.
    r.popularity = genius_count(song, "annotation_count") + genius_count(song, "pyongs_count");
    r.url = genius_text(song, "url");
    return r;
}

}  // namespace

std::optional<long long> genius_song_id(const std::string& artist, const std::string& title) {
    const std::string query = strip(artist + " " + title);
    const json body = genius_get("/search/song?q=" + net::percent_encode(query));
    const std::string wanted = _norm(title);
    std::optional<long long> first;
    for (const auto& hit : song_hits(genius_payload(body).value("sections", json()))) {
        if (!hit.is_object()) continue;
        const json result = hit.value("result", json());
        // A hit counts as a song if either its result's _type or the hit's own type says so, and
        // only results with an integer id are used.
        const bool song =
            genius_text(result, "_type") == "song" || genius_text(hit, "type") == "song";
        if (!song || !result.is_object() || !result.value("id", json()).is_number_integer())
            continue;
        const long long id = result["id"].get<long long>();
        // Matching is by substring on normalised titles. The first hit containing the wanted title
        // wins, otherwise the first song hit seen; nullopt when there are no song hits.
        if (_norm(genius_text(result, "title")).find(wanted) != std::string::npos) return id;
        if (!first) first = id;
    }
    return first;
}

std::vector<SampleRecord> genius_song_records(long long song_id) {
    const json body = genius_get("/songs/" + std::to_string(song_id));
    const json song = genius_payload(body).value("song", json());
    std::vector<SampleRecord> out;
    if (!song.is_object() || !song.value("song_relationships", json()).is_array()) return out;
    // A relationship can match several GENIUS_RELS entries, and each match adds its own records.
    for (const auto& relation : song["song_relationships"]) {
        const std::string type = genius_text(relation, "relationship_type");
        for (const auto& rel : GENIUS_RELS) {
            if (rel.type != type || !relation.value("songs", json()).is_array()) continue;
            for (const auto& related : relation["songs"]) {
                if (related.is_object()) out.push_back(genius_record(related, rel));
            }
        }
    }
    return out;
}

// Any std::exception from the search or parsing comes back as no id.
std::optional<long long> _genius_find_song_id(const std::string& artist, const std::string& title) {
    try {
        return genius_song_id(artist, title);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Any std::exception from fetching or reading the song comes back as no records.
std::vector<SampleRecord> _genius_samples(long long song_id) {
    try {
        return genius_song_records(song_id);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace djcore::samples_source
