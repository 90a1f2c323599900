/*
 * Keeps beat-check approvals in two places: a JSON list of absolute paths in the store file, and a
 * tag in the audio file. Every read, change and write of the store runs under one process-wide
 * mutex, and load_locked expects that lock to be held already, so the public functions take the
 * lock first and then call it. Marking and unmarking update the store inside the lock and the tag
 * after it; a failure on either side is logged and the other side is still written. The set they
 * return is the store as computed in memory, even when saving it failed.
 */
#include "djcore/beatcheck/approvals.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/user_text.hpp"

namespace djcore::beatcheck {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Overlapping bridge calls each read, change and write the whole store; without one lock a
// second approval would be written over by the first one's older list.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

// Accepts a JSON array, skipping items that are not strings, or an object, taking its keys; any
// other JSON value, such as a number, gives an empty set. Callers must hold store_mutex.
PathSet load_locked() {
    PathSet out;
    try {
        const Json j = Json::parse(read_file(verified_store_path()));
        if (j.is_array()) {
            for (const auto& v : j)
                if (v.is_string()) out.insert(v.get<std::string>());
        } else if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
        }
    } catch (const std::exception&) {
        // A missing or damaged store holds no approvals.
    }
    return out;
}

// Keys are absolute and lexically normal, so "x/../b.mp3" and "b.mp3" from the same working
// directory give the same key; symlinks are not resolved.
std::string absolute_text(const fs::path& path) {
    return fs::absolute(path).lexically_normal().string();
}

}  // namespace

fs::path verified_store_path() {
    return platform::folders().legacy_support / "beatcheck_verified.json";
}

// Built by hand so each path sits on its own line with no indent, in std::set order. With
// ensure_ascii false, non-ASCII text stays as it is, and invalid UTF-8 is replaced instead of
// throwing. Example: {"a","b"} gives "[\n\"a\",\n\"b\"\n]".
std::string verified_store_text(const PathSet& paths) {
    if (paths.empty()) return "[]";
    std::string out = "[\n";
    bool first = true;
    for (const auto& p : paths) {
        if (!first) out += ",\n";
        first = false;
        out += Json(p).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return out + "\n]";
}

PathSet load_verified_store() {
    std::lock_guard lock(store_mutex());
    return load_locked();
}

// Takes no lock itself; the functions below call it while holding store_mutex.
void save_verified_store(const PathSet& paths) {
    write_file_atomic(verified_store_path(), verified_store_text(paths));
}

bool has_verified_tag(const fs::path& path) {
    const auto v = tags::read_user_text(path, tags::id3::BEATGRID_VERIFIED);
    return v && !v->empty();
}

// Merges into the freshly loaded store, not into a caller's copy, so approvals added meanwhile
// survive. Unlike mark and unmark, a failed save throws to the caller.
PathSet add_to_verified_store(const PathSet& paths) {
    std::lock_guard lock(store_mutex());
    PathSet store = load_locked();
    store.insert(paths.begin(), paths.end());
    save_verified_store(store);
    return store;
}

PathSet mark_beatcheck_verified(const fs::path& path, const LogFn& log) {
    PathSet store;
    {
        std::lock_guard lock(store_mutex());
        store = load_locked();
        store.insert(absolute_text(path));
        try {
            save_verified_store(store);
        } catch (const std::exception& e) {
            log(std::string("Could not save approval to cache: ") + e.what());
        }
    }
    // The tag is written after the lock is released, so tag I/O does not hold up other store
    // updates.
    try {
        tags::write_user_text(path, tags::id3::BEATGRID_VERIFIED, "1");
    } catch (const std::exception&) {
        log("Could not write approval to the tags: " + path.filename().string());
    }
    return store;
}

PathSet unmark_beatcheck_verified(const fs::path& path, const LogFn& log) {
    PathSet store;
    {
        std::lock_guard lock(store_mutex());
        store = load_locked();
        store.erase(absolute_text(path));
        try {
            save_verified_store(store);
        } catch (const std::exception& e) {
            log(std::string("Could not remove approval from the cache: ") + e.what());
        }
    }
    try {
        tags::write_user_text(path, tags::id3::BEATGRID_VERIFIED, std::nullopt);
    } catch (const std::exception& e) {
        log("Could not clear approval tag: " + path.filename().string() + " (" + e.what() + ")");
    }
    return store;
}

}  // namespace djcore::beatcheck
