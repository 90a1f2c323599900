/*
 * Turns one JSON line of recognizer output into a HitRecord; a parse error or a missing numeric
 * "t" gives nothing rather than an exception.
 */
#include "djcore/setid/set_records.hpp"

#include <nlohmann/json.hpp>

namespace djcore::setid {

using nlohmann::json;

namespace {

// Accepts a string, or an integer written out in decimal, so a numeric year 2019 becomes "2019";
// floats, booleans, null and absent keys all give nothing.
std::optional<std::string> text_field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return std::nullopt;
}

}  // namespace

std::optional<HitRecord> parse_hit_line(const std::string& line) {
    json j;
    try {
        j = json::parse(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    const auto t = j.find("t");
    if (t == j.end() || !t->is_number()) return std::nullopt;
    HitRecord h;
    h.t = t->get<double>();
    // "ok" stays false and "offset" stays empty unless each is present with the right type.
    if (auto ok = j.find("ok"); ok != j.end() && ok->is_boolean()) h.ok = ok->get<bool>();
    if (auto off = j.find("offset"); off != j.end() && off->is_number())
        h.offset = off->get<double>();
    h.key = text_field(j, "key");
    h.artist = text_field(j, "artist");
    h.title = text_field(j, "title");
    h.isrc = text_field(j, "isrc");
    h.album = text_field(j, "album");
    h.label = text_field(j, "label");
    h.year = text_field(j, "year");
    h.cover = text_field(j, "cover");
    h.variant = text_field(j, "variant");
    return h;
}

}  // namespace djcore::setid
