#include "djcore/warp/drift_results.hpp"

#include <fmt/format.h>

#include "djcore/mixxxdb/comments.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/tags/comments.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/user_text.hpp"
#include "djcore/warp/drift_store.hpp"

namespace djcore::warp {

namespace fs = std::filesystem;

namespace {

const LogFn QUIET = [](const std::string&) {};

// The tag is written and read through the one named-field function pair, which picks the
// container's own form (TXXX, freeform atom, Vorbis comment).
void write_drift_tag(const fs::path& path, const DriftPayload& p) {
    tags::write_user_text(path, tags::id3::DRIFT_SCAN, payload_text(p));
}

bool write_mixxx_block(const fs::path& path, const std::string& block, const LogFn& log) {
    return mixxxdb::set_mixxx_comment(path, block, std::nullopt, log, DRIFT_MARKERS);
}

// What a file says of itself when the store does not know it under this path.
std::optional<DriftPayload> payload_in_file(const fs::path& path) {
    if (auto tagged = read_drift_tag(path)) return tagged;
    // Mastering copies the comment but not the machine tag; the locked flag must survive it.
    if (tags::_read_comment(path).find(LOCKED_MARKER) != std::string::npos) {
        return tempo_locked_payload();
    }
    return std::nullopt;
}

}  // namespace

std::optional<DriftPayload> read_drift_tag(const fs::path& path) {
    const auto text = tags::read_user_text(path, tags::id3::DRIFT_SCAN);
    if (!text) return std::nullopt;
    const auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return payload_from_json(j);
}

void store_drift_eval(const fs::path& path, const DriftPayload& payload, const LogFn& log) {
    try {
        write_drift_tag(path, payload);
    } catch (const std::exception&) {
        // The store and the comment still carry the result.
    }
    const auto block = drift_block(payload);
    bool in_mixxx = false;
    if (block) {
        tags::tag_sample_metadata(path, *block, log, DRIFT_MARKERS);
        if (!mixxxdb::_mixxx_running()) {
            try {
                in_mixxx = write_mixxx_block(path, *block, log);
            } catch (const std::exception& e) {
                log(fmt::format("  skipping Mixxx comment ({}): {}", path.filename().string(),
                                e.what()));
            }
        }
    }
    const auto sig = file_signature(path);
    if (!sig) return;
    const std::string key = store_key(path);
    update_drift_store(
        [&](DriftStore& store) {
            store[key] = {*sig, payload, block.has_value() && !in_mixxx};
            return true;
        },
        log);
}

std::optional<DriftPayload> load_drift_eval(const fs::path& path) {
    const auto sig = file_signature(path);
    if (!sig) return std::nullopt;
    const std::string key = store_key(path);
    const DriftStore store = load_drift_store();
    if (const auto it = store.find(key); it != store.end()) {
        if (it->second.sig != *sig || !is_current(it->second.eval)) return std::nullopt;
        return it->second.eval;
    }
    const auto found = payload_in_file(path);
    if (!found || !is_current(*found)) return std::nullopt;
    update_drift_store(
        [&](DriftStore& s) {
            s[key] = {*sig, *found, true};
            return true;
        },
        QUIET);
    return found;
}

void mark_drift_warped(const fs::path& path, const LogFn& log) {
    store_drift_eval(path, tempo_locked_payload(), log);
}

bool drift_known_warped(const fs::path& path) {
    if (const auto p = load_drift_eval(path); p && is_tempo_locked(*p)) return true;
    // A changed file is unscanned for the drift, but a tempo lock is for good.
    const auto p = payload_in_file(path);
    return p && is_tempo_locked(*p);
}

int flush_drift_comments(const LogFn& log) {
    if (mixxxdb::_mixxx_running()) return 0;
    int written = 0;
    update_drift_store(
        [&](DriftStore& store) {
            bool changed = false;
            for (auto& [key, e] : store) {
                std::error_code ec;
                if (!e.db_pending || !fs::exists(key, ec)) continue;
                const auto block = drift_block(e.eval);
                if (!block) {
                    e.db_pending = false;
                    changed = true;
                    continue;
                }
                try {
                    if (!write_mixxx_block(key, *block, QUIET)) continue;
                } catch (const std::exception&) {
                    continue;  // stays pending for the next flush
                }
                e.db_pending = false;
                changed = true;
                ++written;
            }
            return changed;
        },
        log);
    return written;
}

}  // namespace djcore::warp
