/*
 * Keeps each cached answer as its own JSON file under cache_dir(), named from the kind and a hash
 * of kind and key, so no index is needed. Reads judge freshness by the file's modification time
 * and turn every failure into a miss. Writes go through an atomic replace and swallow their
 * failures.
 */
#include "djcore/samples_source/lookup_cache.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <chrono>
#include <functional>
#include <thread>

#include "djcore/common/atomic_file.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::samples_source {

namespace fs = std::filesystem;

std::string sha1_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest writes the digest's length into length (20 bytes for SHA-1), so the loop emits 40
    // hex digits.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

fs::path cache_dir() {
    return platform::folders().legacy_support / "samples-cache";
}

fs::path preview_dir() {
    return cache_dir() / "previews";
}

std::string cache_file_name(std::string_view kind, std::string_view key) {
    // Hashing kind and key together keeps equal keys of different kinds apart; 20 hex digits keep
    // 80 bits of the hash.
    const std::string hash = sha1_hex(fmt::format("{}:{}", kind, key)).substr(0, 20);
    return fmt::format("{}-{}.json", kind, hash);
}

std::optional<nlohmann::json> cache_get(std::string_view kind, std::string_view key,
                                        double max_age_s) {
    const fs::path file = cache_dir() / cache_file_name(kind, key);
    try {
        // A missing file makes last_write_time throw, which the catch below turns into a miss. An
        // expired file stays on disk until the next cache_put for the same entry replaces it.
        const auto age = fs::file_time_type::clock::now() - fs::last_write_time(file);
        if (std::chrono::duration<double>(age).count() >= max_age_s) return std::nullopt;
        return nlohmann::json::parse(read_file(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void cache_put(std::string_view kind, std::string_view key, const nlohmann::ordered_json& value) {
    try {
        // Two scans may store the same entry at once: each writes its own temporary file.
        const auto writer = std::hash<std::thread::id>{}(std::this_thread::get_id());
        write_file_atomic(cache_dir() / cache_file_name(kind, key), value.dump(),
                          fmt::format(".{}.tmp", writer));
    } catch (const std::exception&) {
    }
}

}  // namespace djcore::samples_source
