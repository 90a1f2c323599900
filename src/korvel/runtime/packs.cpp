/*
 * Downloads and installs runtime packs described by a remote or local manifest. manifest() tries
 * the sources in order: an environment override, the product URL, then a local "packs" folder. It
 * caches the first JSON object returned, along with the source it came from, for an hour. ensure
 * installs one pack at a time, dependencies first. It downloads to "downloads/", checks the
 * SHA-256, checks the archive, then replaces the pack's listed paths and unpacks. Finally it
 * relocates each env and records the version in installed.json. DownloadProgress logs the transfer
 * in 5% steps.
 */
#include "korvel/runtime/packs.hpp"

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/net/http.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"
#include "korvel/runtime/relocate.hpp"
#include "korvel/runtime/safe_unpack.hpp"
#include "korvel/runtime/sha256.hpp"

namespace korvel::runtime {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A cached manifest is reused for up to this many seconds unless a caller forces a refetch.
constexpr double MANIFEST_MAX_AGE_S = 3600;
constexpr double MANIFEST_TIMEOUT_S = 20;
// For downloads a connect and stall limit, not a bound on the whole transfer.
constexpr double DOWNLOAD_STALL_S = 60;
// One MiB: both the copy buffer size and the step at which DownloadProgress takes a reading.
constexpr std::uint64_t BLOCK = 1 << 20;

struct ManifestCache {
    std::mutex mutex;
    std::optional<json> manifest;
    std::chrono::steady_clock::time_point fetched;
    // Relative pack URLs are later resolved against this source, so it must match the cached
    // manifest.
    std::string base;  // the candidate that answered
};

ManifestCache& cache() {
    static ManifestCache c;
    return c;
}

// One install at a time: the job's worker and a beat-check worker may both need a pack.
std::mutex& ensure_mutex() {
    static std::mutex m;
    return m;
}

djcore::net::Headers agent() {
    return {{"User-Agent", std::string("Korvel-DJ/") + VERSION}};
}

// Lets "manifest.json" and relative URLs be appended directly; an empty base stays empty.
std::string with_slash(std::string base) {
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

bool is_file_url(const std::string& url) {
    return url.starts_with("file://");
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string(djcore::round_half_even_int(static_cast<double>(bytes) / 1e6));
}

// Names and versions become part of the archive file name, so only letters, digits, ".", "_", "+"
// and "-" pass, and no leading dot. "1.2.0+b1" passes; "../x" and "1/2" do not.
bool plain_name(const std::string& s) {
    if (s.empty() || s.front() == '.') return false;
    for (const unsigned char c : s) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    }
    return true;
}

// A path the install may remove: relative, inside, and neither the runtime folder itself nor
// the installer's own files.
bool removable_path(const std::string& p) {
    // Absolute paths are refused first. Normalising folds ".." steps, so "envs/x/../../downloads"
    // becomes "downloads" and is refused, and "envs/.." becomes "." and is refused too.
    if (p.empty() || p.front() == '/') return false;
    const fs::path norm = fs::path(p).lexically_normal();
    if (norm.empty() || norm == "." || *norm.begin() == "..") return false;
    std::string whole = norm.string();
    while (whole.ends_with('/')) whole.pop_back();
    return norm.begin()->string() != "downloads" && whole != "installed.json";
}

// Yields an empty string when the key is missing or holds no string, so callers never throw on
// type.
std::string text_member(const json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

json fetch_manifest_from(const std::string& base) {
    if (is_file_url(base)) {
        const fs::path file = fs::path(base.substr(7)) / "manifest.json";
        return json::parse(djcore::read_file(file));
    }
    const auto response = djcore::net::get(base + "manifest.json", MANIFEST_TIMEOUT_S, agent());
    return json::parse(response.body);
}

std::string resolve_url(const std::string& base, const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    if (!url.empty() && url.front() == '/') {
        const auto scheme = base.find("://");
        const auto path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        return base.substr(0, path) + url;
    }
    return base + (url.starts_with("./") ? url.substr(2) : url);
}

// A missing or unparsable header gives no length, and the caller then falls back to the manifest
// size.
std::optional<std::uint64_t> content_length(const djcore::net::HttpResponse& head) {
    try {
        if (const auto length = head.header("content-length"); !length.empty())
            return std::stoull(length);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A pack in a folder (a checkout's "packs"), copied block by block like a download.
void copy_with_progress(const fs::path& from, const fs::path& to, DownloadProgress& progress) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from.string());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string block(BLOCK, '\0');
    // The last short read still writes its gcount bytes; the loop ends once a read hits the end of
    // the file.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        out.write(block.data(), in.gcount());
        progress.add(static_cast<std::uint64_t>(in.gcount()));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + to.string());
}

// Fetches the archive into `target` + ".part", then moves it into place.
void download(const std::string& url, const fs::path& target, std::uint64_t manifest_size,
              const djcore::LogFn& log) {
    // Writing to ".part" keeps an interrupted transfer from ever sitting under the archive's name;
    // the rename happens only once the transfer returns.
    const fs::path part = target.string() + ".part";
    std::optional<DownloadProgress> progress;
    if (is_file_url(url)) {
        const fs::path from = url.substr(7);
        progress.emplace(fs::file_size(from), log);
        copy_with_progress(from, part, *progress);
    } else {
        djcore::net::download_to_file(
            url, part, agent(), DOWNLOAD_STALL_S,
            [&](const djcore::net::HttpResponse& head, std::size_t bytes) {
                // The progress object is built from the first chunk's response headers. If no
                // chunk ever arrives, it stays empty and no closing line is logged.
                if (!progress) progress.emplace(content_length(head).value_or(manifest_size), log);
                progress->add(bytes);
            });
    }
    if (progress) progress->finish();
    fs::rename(part, target);
}

void remove_installed_path(const fs::path& p) {
    std::error_code ec;
    // symlink_status makes a link to a folder count as a file, so only the link itself is removed.
    // All errors are ignored.
    const auto st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_directory(st)) {
        fs::remove_all(p, ec);
    } else {
        fs::remove(p, ec);
    }
}

// Dependencies recurse into this function rather than into ensure, so the non-recursive install
// mutex taken once by ensure is never locked again.
bool ensure_locked(const std::string& name, const djcore::LogFn& log) {
    json m;
    try {
        m = manifest();
    } catch (const std::exception& e) {
        log(std::string("Could not reach the Korvel DJ download server (") + e.what() +
            "). Check your internet connection and try again.");
        return false;
    }
    std::optional<json> found;
    // The first entry with a matching name wins; later duplicates are ignored.
    for (const auto& entry : m.value("packs", json::array())) {
        if (entry.is_object() && text_member(entry, "name") == name) {
            found = entry;
            break;
        }
    }
    if (!found) {
        log("Unknown component '" + name + "'.");
        return false;
    }
    if (const auto deps = REQUIRES.find(name); deps != REQUIRES.end()) {
        for (const auto& dep : deps->second) {
            if (!ensure_locked(dep, log)) return false;
        }
    }
    try {
        const PackEntry pack = pack_entry(*found);
        auto versions = installed();
        // Versions are compared as strings for equality, not order, so any difference triggers a
        // reinstall.
        if (const auto it = versions.find(name); it != versions.end() && it->second == pack.version)
            return true;
        const fs::path runtime = djcore::tools::RUNTIME_DIR();
        const fs::path downloads = runtime / "downloads";
        fs::create_directories(downloads);
        const fs::path archive = downloads / (name + "-" + pack.version + ".tar.gz");
        std::string base;
        {
            std::lock_guard lock(cache().mutex);
            base = cache().base;
        }
        log("Downloading " + pack.title + " (" + megabytes(pack.size) + " MB)…");
        // An archive left over from an earlier run is reused when its hash already matches.
        if (!fs::exists(archive) || sha256_of_file(archive) != pack.sha256)
            download(resolve_url(base, pack.url), archive, pack.size, log);
        // A bad archive is deleted, so the next attempt downloads it afresh instead of reusing it.
        if (sha256_of_file(archive) != pack.sha256) {
            fs::remove(archive);
            log("Download was corrupt (checksum mismatch) — please try again.");
            return false;
        }
        // Every header is read before the installed pack is removed: a refused or truncated
        // archive must not cost the user a working pack.
        const UnpackLimits limits = limits_for_archive(fs::file_size(archive));
        check_archive(archive, limits);
        log("Installing…");
        // Every listed path is cleared before unpacking, so files dropped from the new version do
        // not linger.
        for (const auto& p : pack.paths) remove_installed_path(runtime / p);
        const auto interpreters = unpack_archive(archive, runtime, limits);
        // Only "envs/" paths are relocated, each with the interpreter names unpacked directly into
        // its "bin" folder.
        for (const auto& p : pack.paths) {
            if (!p.starts_with("envs/")) continue;
            const fs::path env = fs::path(p).lexically_normal();
            std::vector<std::string> names;
            for (const auto& i : interpreters) {
                if (i.parent_path() == env / "bin") names.push_back(i.filename().string());
            }
            relocate_env(runtime, runtime / env, names);
        }
        // The version is recorded only after unpacking and relocation succeed. An exception before
        // this leaves the previous record untouched.
        versions[name] = pack.version;
        djcore::write_file_atomic(runtime / "installed.json", json(versions).dump(1));
        std::error_code ec;
        fs::remove(archive, ec);
        log(pack.title + " installed.");
        return true;
    } catch (const std::exception& e) {
        log("Installing " + name + " failed: " + e.what());
        return false;
    }
}

}  // namespace

// Throws for a bad name, version or path, so one unsafe path refuses the whole entry. A missing
// title falls back to the name, and a size that is not an unsigned number keeps the default.
PackEntry pack_entry(const json& entry) {
    PackEntry p;
    p.name = text_member(entry, "name");
    p.version = text_member(entry, "version");
    if (!plain_name(p.name)) throw std::runtime_error("the manifest names a pack '" + p.name + "'");
    if (!plain_name(p.version))
        throw std::runtime_error("the manifest gives the version '" + p.version + "'");
    p.url = text_member(entry, "url");
    p.sha256 = text_member(entry, "sha256");
    p.title = text_member(entry, "title");
    if (p.title.empty()) p.title = p.name;
    if (const auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned())
        p.size = size->get<std::uint64_t>();
    for (const auto& path : entry.value("paths", json::array())) {
        const std::string text = path.is_string() ? path.get<std::string>() : "";
        if (!removable_path(text))
            throw std::runtime_error("the manifest lists the unsafe path '" + text + "'");
        p.paths.push_back(text);
    }
    return p;
}

// Order sets priority: the KORVEL_PACKS_URL override (when set and not empty), then the product
// URL, then a local packs folder that holds a manifest.json.
std::vector<std::string> pack_base_candidates() {
    std::vector<std::string> out;
    if (const auto env = djcore::env_var("KORVEL_PACKS_URL"); env && !env->empty())
        out.push_back(with_slash(*env));
    out.push_back(djcore::platform::product_packs_url());
    const fs::path checkout = djcore::tools::_resource_dir() / "packs";
    std::error_code ec;
    if (fs::exists(checkout / "manifest.json", ec))
        out.push_back("file://" + checkout.string() + "/");
    return out;
}

json manifest(bool force) {
    auto& c = cache();
    // The lock covers the whole fetch, so concurrent callers wait and then share one download.
    std::lock_guard lock(c.mutex);
    const auto now = std::chrono::steady_clock::now();
    // Age is measured on the steady clock, so wall-clock changes do not expire the cache or keep
    // it alive.
    if (!force && c.manifest &&
        std::chrono::duration<double>(now - c.fetched).count() < MANIFEST_MAX_AGE_S) {
        return *c.manifest;
    }
    std::string error = "no pack source";
    for (const auto& base : pack_base_candidates()) {
        try {
            // The first source that answers with a JSON object wins; a failed source only updates
            // the error text, and the next one is tried.
            json m = fetch_manifest_from(base);
            if (!m.is_object()) throw std::runtime_error("the manifest is not a JSON object");
            c.manifest = m;
            c.fetched = now;
            c.base = base;
            return m;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    throw std::runtime_error(error);
}

// Drops the cached manifest and its source, so the next manifest() call fetches again.
void forget_manifest() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.manifest.reset();
    c.base.clear();
}

// A missing or unreadable file gives an empty map, so every pack then counts as not installed.
// Non-string values are skipped.
std::map<std::string, std::string> installed() {
    try {
        const json j =
            json::parse(djcore::read_file(djcore::tools::RUNTIME_DIR() / "installed.json"));
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : j.items()) {
            if (v.is_string()) out[k] = v.get<std::string>();
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Manifest errors never escape: "packs" stays null and the message goes into "error".
json status() {
    json out = {{"dir", djcore::tools::RUNTIME_DIR().string()},
                {"installed", installed()},
                {"packs", nullptr},
                {"error", nullptr}};
    try {
        json packs = json::object();
        for (const auto& entry : manifest().value("packs", json::array())) {
            if (!entry.is_object()) continue;
            // Entries sharing a name overwrite one another, and a missing size shows as 0.
            packs[text_member(entry, "name")] = {{"version", text_member(entry, "version")},
                                                 {"size", entry.value("size", json(0))}};
        }
        out["packs"] = packs;
    } catch (const std::exception& e) {
        out["error"] = e.what();
    }
    return out;
}

bool ensure(const std::string& name, const djcore::LogFn& log) {
    std::lock_guard lock(ensure_mutex());
    return ensure_locked(name, log);
}

void DownloadProgress::add(std::uint64_t bytes) {
    // Lines are taken at the MiB boundaries themselves, so they do not depend on how the
    // server chunked its answer.
    const std::uint64_t after = received_ + bytes;
    // Example: with 0.5 MiB received, adding 2 MiB gives 2.5 MiB; the loop reports at 1 MiB and at
    // 2 MiB, whatever the chunk sizes were.
    for (std::uint64_t mib = received_ / BLOCK + 1; mib <= after / BLOCK; ++mib)
        report(mib * BLOCK);
    received_ = after;
}

void DownloadProgress::finish() {
    report(received_);
}

void DownloadProgress::report(std::uint64_t received) {
    // Without a known total, nothing is logged at all.
    if (total_ == 0) return;
    const long long percent = static_cast<long long>(100 * received / total_);
    // Readings in the same 5% bucket are dropped: after 12%, a reading of 14% is skipped and 15%
    // is logged. The closing finish call is dropped too when it lands in the last bucket.
    if (last_percent_ >= 0 && percent / 5 == last_percent_ / 5) return;
    last_percent_ = percent;
    log_("  … " + std::to_string(percent) + "%  (" + megabytes(received) + " of " +
         megabytes(total_) + " MB)");
}

}  // namespace korvel::runtime
