/*
 * Reads, writes and merges the list of originals and the tracks that sample them, kept as ordered
 * JSON so entries keep the file's order in both directions. Parsing accepts a whole document or
 * rejects it, and merging matches originals by their normalised key.
 */
#include "korvel/flows/origins_sidecar.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "djcore/samples_source/records.hpp"

namespace korvel {

namespace {

using Ordered = nlohmann::ordered_json;

// Missing and non-string fields both read as the empty string.
std::string text_field(const Ordered& entry, const char* name) {
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string origin_key(std::string_view artist, std::string_view title) {
    return djcore::samples_source::_norm(artist) + "|" + djcore::samples_source::_norm(title);
}

std::optional<OriginsSidecar> parse_origins(std::string_view text) {
    // With exceptions off, malformed or empty text parses to a discarded value, which fails the
    // object check below.
    const Ordered j = Ordered::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    OriginsSidecar out;
    for (const auto& [key, value] : j.items()) {
        // One non-object entry rejects the whole file, which the caller then sets aside.
        if (!value.is_object()) return std::nullopt;
        OriginEntry entry{text_field(value, "artist"), text_field(value, "title"), {}};
        if (const auto names = value.find("sampled_in");
            names != value.end() && names->is_array()) {
            for (const auto& n : *names) {
                // Non-string names in the array are dropped without notice.
                if (n.is_string()) entry.sampled_in.push_back(n.get<std::string>());
            }
        }
        // The stored key is kept as read, not recomputed from the artist and title.
        out.emplace_back(key, std::move(entry));
    }
    return out;
}

std::string format_origins(const OriginsSidecar& sidecar) {
    Ordered j = Ordered::object();
    for (const auto& [key, e] : sidecar) {
        j[key] = {{"artist", e.artist}, {"title", e.title}, {"sampled_in", e.sampled_in}};
    }
    // Invalid UTF-8 is replaced instead of making `dump` throw.
    return j.dump(1, ' ', /*ensure_ascii=*/false, Ordered::error_handler_t::replace);
}

void merge_origins(OriginsSidecar& sidecar, const std::vector<OriginalChoice>& originals) {
    for (const auto& o : originals) {
        const std::string key = origin_key(o.artist, o.title);
        // This is a linear search. Choices whose normalised keys match share one entry, and the
        // first stored artist and title spelling stays.
        auto it = std::find_if(sidecar.begin(), sidecar.end(),
                               [&](const auto& kv) { return kv.first == key; });
        if (it == sidecar.end()) {
            sidecar.emplace_back(key, OriginEntry{o.artist, o.title, {}});
            // `it` is taken again after `emplace_back`, since growing the vector may invalidate
            // the earlier iterator.
            it = sidecar.end() - 1;
        }
        auto& names = it->second.sampled_in;
        // Names are compared exactly, and new ones are appended, so the order of first addition
        // holds.
        for (const auto& name : o.sampled_in) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
}

}  // namespace korvel
