/*
 * Keeps the drift store as one JSON object on disk, keyed by absolute normalised path. Every read
 * goes through load_locked under a single process-wide mutex, and update_drift_store holds that
 * mutex across the read, the edit and the atomic write, so two writers never interleave. Parsing
 * is lenient: a missing or unreadable file, a document that is not an object, or a malformed entry
 * yields fewer entries rather than an error.
 */
#include "djcore/warp/drift_store.hpp"

#include <cmath>
#include <mutex>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/file_state.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::warp {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

namespace {

// A scan in the beat check and a tempo-lock job may store at the same moment; each reads,
// changes and writes the whole store, so without one lock the later write loses the other's
// result.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

// An entry needs an object with a two-number "sig"; anything else drops the whole entry. A missing
// "eval" leaves an empty payload, and a missing or non-boolean "db_pending" leaves false.
std::optional<DriftEntry> entry_from_json(const OrderedJson& j) {
    if (!j.is_object()) return std::nullopt;
    const auto sig = j.find("sig");
    if (sig == j.end() || !sig->is_array() || sig->size() != 2) return std::nullopt;
    if (!(*sig)[0].is_number() || !(*sig)[1].is_number()) return std::nullopt;
    DriftEntry e;
    e.sig = {(*sig)[0].get<long long>(), (*sig)[1].get<long long>()};
    if (const auto ev = j.find("eval"); ev != j.end()) e.eval = payload_from_json(*ev);
    if (const auto p = j.find("db_pending"); p != j.end() && p->is_boolean()) {
        e.db_pending = p->get<bool>();
    }
    return e;
}

// Called only with store_mutex held; any throw from reading or parsing becomes an empty store.
DriftStore load_locked() {
    try {
        return parse_drift_store(read_file(drift_store_path()));
    } catch (const std::exception&) {
        return {};  // no store yet, or one that cannot be read: nothing is known
    }
}

}  // namespace

fs::path drift_store_path() {
    return platform::folders().legacy_support / "drift_scan.json";
}

std::optional<FileSignature> file_signature(const fs::path& path) {
    const auto state = file_state(path);
    if (!state) return std::nullopt;
    // Nanoseconds are floored to whole seconds, so 5 999 999 999 ns gives 5. A rewrite within the
    // same second that keeps the same size gives an unchanged signature.
    const auto seconds = static_cast<long long>(std::floor(state->mtime_ns / 1e9));
    return FileSignature{seconds, state->size};
}

std::string store_key(const fs::path& path) {
    // lexically_normal folds "a/./b" and "a/x/../b" into "a/b" without touching the disk, so
    // symlinks are not resolved and two links to one file get two keys.
    return fs::absolute(path).lexically_normal().string();
}

DriftStore parse_drift_store(std::string_view text) {
    const OrderedJson j = OrderedJson::parse(text, nullptr, false);
    DriftStore out;
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto e = entry_from_json(it.value())) out.emplace(it.key(), std::move(*e));
    }
    return out;
}

std::string drift_store_text(const DriftStore& store) {
    OrderedJson j = OrderedJson::object();
    for (const auto& [path, e] : store) {
        j[path] = {{"sig", {e.sig[0], e.sig[1]}},
                   {"eval", payload_json(e.eval)},
                   {"db_pending", e.db_pending}};
    }
    // dump(0) puts each member on its own line with no indentation; replace turns invalid UTF-8
    // into U+FFFD instead of throwing.
    return j.dump(0, ' ', false, OrderedJson::error_handler_t::replace);
}

DriftStore load_drift_store() {
    std::lock_guard lock(store_mutex());
    return load_locked();
}

void update_drift_store(const std::function<bool(DriftStore&)>& change, const LogFn& log) {
    std::lock_guard lock(store_mutex());
    DriftStore store = load_locked();
    // A false from change skips the write, so an edit that changed nothing costs no disk write.
    if (!change(store)) return;
    try {
        write_file_atomic(drift_store_path(), drift_store_text(store));
    } catch (const std::exception& e) {
        if (log) log(std::string("Could not save drift cache: ") + e.what());
    }
}

}  // namespace djcore::warp
