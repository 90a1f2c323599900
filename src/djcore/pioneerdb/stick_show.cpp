/*
 * Builds a JSON picture of what a stick's device databases hold. locate_stick_files finds
 * export.pdb and exportExt.pdb, and describe_stick opens each one found, turns a parse failure
 * into a PdbError that names the file, and hands the result to describe_export or describe_ext.
 * Given a library key, it also adds exportLibrary.db through onelibrary. describe_export resolves
 * each track's ids against id-to-name maps built by names and ref. It also collects a map of track
 * titles, which playlist_tree then uses to label playlist entries.
 */
#include "djcore/pioneerdb/stick_show.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "djcore/pioneerdb/onelibrary.hpp"

#include "djcore/pioneerdb/pdb_error.hpp"

namespace djcore::pioneerdb {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace rbpdb;

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 out of std::tolower's undefined range; only
    // ASCII letters change.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

template <typename T>
std::map<std::uint32_t, std::string> names(const std::vector<T>& rows) {
    std::map<std::uint32_t, std::string> out;
    // emplace keeps the first row when an id repeats.
    for (const T& r : rows) out.emplace(r.id, r.name);
    return out;
}

// {"id": id, "name": name}, or null for id 0 or an id without a row.
ordered_json ref(const std::map<std::uint32_t, std::string>& table, std::uint32_t id) {
    if (id == 0) return nullptr;
    const auto it = table.find(id);
    // A non-zero id with no row still yields an object, holding the id with a null name, so
    // dangling references stay visible.
    return ordered_json{
        {"id", id}, {"name", it == table.end() ? ordered_json(nullptr) : ordered_json(it->second)}};
}

template <typename T>
ordered_json id_names(const std::vector<T>& rows) {
    ordered_json out = ordered_json::array();
    // Output keeps row order, including any repeated ids.
    for (const T& r : rows) out.push_back({{"id", r.id}, {"name", r.name}});
    return out;
}

ordered_json playlist_tree(const Database& db, const std::map<std::uint32_t, std::string>& titles) {
    const auto nodes = db.playlist_tree();
    std::map<std::uint32_t, std::vector<PlaylistEntry>> entries;
    // Entries are grouped by playlist id and children by parent id. Both maps hold pointers and
    // copies tied to the local nodes vector, which lives for the whole call.
    for (const auto& e : db.playlist_entries()) entries[e.playlist_id].push_back(e);
    std::map<std::uint32_t, std::vector<const PlaylistTreeNode*>> children;
    for (const auto& n : nodes) children[n.parent_id].push_back(&n);
    // A stable sort keeps file order among siblings with equal sort_order.
    for (auto& [parent, list] : children)
        std::stable_sort(list.begin(), list.end(),
                         [](auto* a, auto* b) { return a->sort_order < b->sort_order; });

    // Ids already emitted. Each node is output at most once, so a loop in the parent links cannot
    // recurse forever, and a child met again is skipped.
    std::set<std::uint32_t> shown;
    // std::function lets the lambda call itself through the captured reference.
    std::function<ordered_json(const PlaylistTreeNode&)> node_json =
        [&](const PlaylistTreeNode& n) {
            shown.insert(n.id);
            ordered_json j{{"id", n.id},
                           {"name", n.name},
                           {"sort_order", n.sort_order},
                           {"folder", n.is_folder}};
            // A folder lists only its children and a playlist only its entries; entries filed
            // under a folder's id never appear.
            if (n.is_folder) {
                ordered_json kids = ordered_json::array();
                for (const auto* c : children[n.id])
                    if (!shown.contains(c->id)) kids.push_back(node_json(*c));
                j["children"] = std::move(kids);
            } else {
                // This copies, so sorting leaves the grouped map untouched. operator[] makes an
                // empty list for a playlist without entries, giving "entries": [].
                auto list = entries[n.id];
                std::stable_sort(list.begin(), list.end(),
                                 [](auto& a, auto& b) { return a.entry_index < b.entry_index; });
                ordered_json es = ordered_json::array();
                for (const auto& e : list) {
                    // The title is null when the entry's track id is not among the tracks listed.
                    const auto t = titles.find(e.track_id);
                    es.push_back({{"entry_index", e.entry_index},
                                  {"track_id", e.track_id},
                                  {"title", t == titles.end() ? ordered_json(nullptr)
                                                              : ordered_json(t->second)}});
                }
                j["entries"] = std::move(es);
            }
            return j;
        };
    ordered_json root = ordered_json::array();
    // Parent id 0 marks the top level.
    for (const auto* n : children[0])
        if (!shown.contains(n->id)) root.push_back(node_json(*n));
    // Nodes whose parent is missing (or that form a loop) are listed at the root, marked, so
    // that support sees everything the file holds.
    for (const auto& n : nodes) {
        if (shown.contains(n.id)) continue;
        // Emitting an orphan also emits its unshown descendants, which the shown set then skips on
        // later turns of this loop.
        ordered_json j = node_json(n);
        j["orphan_of"] = n.parent_id;
        root.push_back(std::move(j));
    }
    return root;
}

}  // namespace

StickFiles locate_stick_files(const fs::path& path) {
    StickFiles out;
    std::error_code ec;
    // The error_code overloads make a filesystem error count as "not there" instead of throwing.
    if (fs::is_regular_file(path, ec)) {
        // The name is compared case-insensitively, and only exportext.pdb goes to the ext slot.
        if (lower(path.filename().string()) == "exportext.pdb")
            out.export_ext = path;
        else
            out.export_pdb = path;
        return out;
    }
    // The first of these three folders that holds either file wins. For example, a root with both
    // PIONEER/rekordbox/export.pdb and its own export.pdb reports the former. Inside a folder, the
    // names are tested exactly as written.
    for (const fs::path& dir : {path / "PIONEER" / "rekordbox", path / "rekordbox", path}) {
        if (fs::is_regular_file(dir / "export.pdb", ec)) out.export_pdb = dir / "export.pdb";
        if (fs::is_regular_file(dir / "exportExt.pdb", ec)) out.export_ext = dir / "exportExt.pdb";
        if (out.export_pdb || out.export_ext) return out;
    }
    throw PdbError(fmt::format("no export.pdb or exportExt.pdb found at {}", path.string()));
}

ordered_json describe_export(const Database& db) {
    // Each name table is read once and serves both the lookup maps and the output arrays below.
    const auto artists = db.artists();
    const auto albums = db.albums();
    const auto keys = db.keys();
    const auto genres = db.genres();
    const auto labels = db.labels();
    const auto colors = db.colors();
    const auto artist_names = names(artists), album_names = names(albums), key_names = names(keys),
               genre_names = names(genres), label_names = names(labels),
               color_names = names(colors);

    std::map<std::uint32_t, std::string> titles;
    ordered_json tracks = ordered_json::array();
    for (const Track& t : db.tracks()) {
        // Feeds playlist_tree; emplace keeps the first title for a repeated id.
        titles.emplace(t.id, t.title());
        ordered_json j{{"id", t.id},
                       {"title", t.title()},
                       {"artist", ref(artist_names, t.artist_id)},
                       {"album", ref(album_names, t.album_id)},
                       {"key", ref(key_names, t.key_id)},
                       {"genre", ref(genre_names, t.genre_id)},
                       {"label", ref(label_names, t.label_id)},
                       {"color", ref(color_names, t.color_id)},
                       {"bpm", t.tempo / 100.0},
                       {"duration", t.duration},
                       {"year", t.year},
                       {"rating", t.rating},
                       {"bitrate", t.bitrate},
                       {"sample_rate", t.sample_rate},
                       {"sample_depth", t.sample_depth},
                       {"file_size", t.file_size},
                       {"track_number", t.track_number},
                       {"disc_number", t.disc_number},
                       {"play_count", t.play_count},
                       {"artwork_id", t.artwork_id}};
        // This starts as JSON null and becomes an object on the first assignment, so a track whose
        // strings are all empty gets "strings": null.
        ordered_json strings;
        for (std::size_t i = 0; i < t.strings.size(); ++i)
            if (!t.strings[i].empty() && i != 17) strings[TRACK_STRING_NAMES[i]] = t.strings[i];
        j["strings"] = std::move(strings);
        tracks.push_back(std::move(j));
    }
    ordered_json album_rows = ordered_json::array();
    for (const auto& a : albums)
        album_rows.push_back({{"id", a.id}, {"name", a.name}, {"artist_id", a.artist_id}});
    ordered_json artwork = ordered_json::array();
    for (const auto& a : db.artwork()) artwork.push_back({{"id", a.id}, {"path", a.path}});

    ordered_json out;
    // Read straight from the raw file bytes at the header offset.
    out["sequence"] = get_u32(db.bytes(), file_off::SEQUENCE);
    out["counts"] = {{"tracks", tracks.size()},
                     {"playlists", db.playlist_tree().size()},
                     {"playlist_entries", db.playlist_entries().size()}};
    out["tracks"] = std::move(tracks);
    out["artists"] = id_names(artists);
    out["albums"] = std::move(album_rows);
    out["genres"] = id_names(genres);
    out["labels"] = id_names(labels);
    out["keys"] = id_names(keys);
    out["colors"] = id_names(colors);
    out["artwork"] = std::move(artwork);
    out["playlists"] = playlist_tree(db, titles);
    out["history_playlists"] = id_names(db.history_playlists());
    // History entries are only counted, not listed.
    out["history_entries"] = db.history_entries().size();
    return out;
}

ordered_json describe_ext(const ExtDatabase& db) {
    const auto tags = db.tags();
    ordered_json categories = ordered_json::array();
    std::vector<const Tag*> cats;
    // Categories are the flagged rows, ordered by position. A stable sort keeps file order among
    // equal positions.
    for (const auto& t : tags)
        if (t.is_category) cats.push_back(&t);
    std::stable_sort(cats.begin(), cats.end(),
                     [](auto* a, auto* b) { return a->position < b->position; });
    for (const Tag* c : cats) {
        std::vector<const Tag*> members;
        // Members are non-category rows whose category_id matches. A tag pointing at no category
        // row does not appear anywhere.
        for (const auto& t : tags)
            if (!t.is_category && t.category_id == c->id) members.push_back(&t);
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return a->position < b->position; });
        ordered_json list = ordered_json::array();
        for (const Tag* t : members) list.push_back({{"id", t->id}, {"name", t->name}});
        categories.push_back({{"id", c->id}, {"name", c->name}, {"tags", std::move(list)}});
    }
    ordered_json out;
    out["sequence"] = get_u32(db.bytes(), file_off::SEQUENCE);
    out["tag_categories"] = std::move(categories);
    // Tag-to-track links are counted from the raw rows, without parsing them.
    out["tag_tracks"] = db.rows(to_u32(ExtTableType::TAG_TRACKS)).size();
    return out;
}

ordered_json describe_stick(const fs::path& path, const std::optional<std::string>& library_key) {
    // Throws before anything is opened when neither file is found.
    const StickFiles files = locate_stick_files(path);
    ordered_json out;
    // Only PdbError is rewrapped with the file's path; other exceptions pass through unchanged.
    // The return type follows whatever open returns.
    const auto opened = [](const fs::path& p, auto&& open) -> decltype(open(p)) {
        try {
            return open(p);
        } catch (const PdbError& e) {
            throw PdbError(fmt::format("{} is damaged: {}", p.string(), e.what()));
        }
    };
    if (files.export_pdb) {
        const Database db =
            opened(*files.export_pdb, [](const fs::path& p) { return Database::from_file(p); });
        out["export.pdb"] = describe_export(db);
        out["export.pdb"]["path"] = files.export_pdb->string();
    }
    if (files.export_ext) {
        const ExtDatabase db =
            opened(*files.export_ext, [](const fs::path& p) { return ExtDatabase::from_file(p); });
        out["exportExt.pdb"] = describe_ext(db);
        out["exportExt.pdb"]["path"] = files.export_ext->string();
    }
    // locate_stick_files guarantees at least one of the two, so the dereference always has a
    // value.
    const auto folder = (files.export_pdb ? *files.export_pdb : *files.export_ext).parent_path();
    const fs::path library = folder / "exportLibrary.db";
    std::error_code ec;
    // The library is read only when a key is given and the file exists. Any std::exception becomes
    // an error entry, so the two .pdb descriptions are still returned.
    if (library_key && fs::is_regular_file(library, ec)) {
        try {
            out["exportLibrary.db"] = onelibrary::describe_onelibrary(library, *library_key);
        } catch (const std::exception& e) {
            out["exportLibrary.db"] = {{"path", library.string()}, {"error", e.what()}};
        }
    }
    return out;
}

}  // namespace djcore::pioneerdb
