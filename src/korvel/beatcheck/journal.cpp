/*
 * Appends beat-check events as JSON lines to a journal in the application-support folder, counts
 * approvals in it, and derives a track id from a file's size, head and tail. journal_line builds
 * each line by hand with ", " and ": " separators, which lab_stats then matches literally.
 */
#include "korvel/beatcheck/journal.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "djcore/common/clock.hpp"
#include "korvel/constants.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::size_t HEAD_BYTES = 1'048'576;
constexpr std::size_t TAIL_BYTES = 65'536;
// HEAD_BYTES plus TAIL_BYTES: 1,048,576 + 65,536 = 1,114,112, so the tail is hashed only when it
// cannot overlap the head.
constexpr std::uintmax_t TAIL_FROM = 1'114'112;

std::string value_text(const Json& v) {
    // A compact dump that replaces invalid UTF-8 instead of throwing and leaves non-ASCII
    // characters unescaped.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string read_at(std::ifstream& in, std::streamoff at, std::size_t n) {
    std::string buf(n, '\0');
    // Clearing first keeps an earlier end-of-file from blocking the seek; gcount trims a short
    // read.
    in.clear();
    in.seekg(at);
    in.read(buf.data(), static_cast<std::streamsize>(n));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
}

}  // namespace

fs::path journal_path() {
    return APP_SUPPORT() / "dizovaro-zed" / "events.jsonl";
}

std::string journal_line(const std::string& ts, const std::string& kind,
                         const JournalFields& fields) {
    // nlohmann's dump has no ", " / ": " form, so the object is joined here.
    std::string line = fmt::format("{{\"ts\": {}, \"app\": {}, \"kind\": {}", value_text(ts),
                                   value_text(VERSION), value_text(kind));
    // Fields follow the three fixed keys in the order the container yields them.
    for (const auto& [key, value] : fields)
        line += fmt::format(", {}: {}", value_text(key), value_text(value));
    return line + "}\n";
}

void lab_record(const std::string& kind, const JournalFields& fields) {
    const std::string line =
        journal_line(djcore::local_time_text("%Y-%m-%dT%H:%M:%S"), kind, fields);
    std::error_code ec;
    fs::create_directories(journal_path().parent_path(), ec);
    // O_APPEND puts every write at the current end; if the file cannot be opened, the record is
    // dropped silently.
    const int fd = ::open(journal_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write: lines of two sessions never interleave.
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

Json lab_stats() {
    std::ifstream in(journal_path());
    int verified = 0;
    std::string line;
    while (std::getline(in, line))
        verified += line.find("\"kind\": \"verify\"") != std::string::npos;
    return {{"verified", verified}};
}

std::optional<std::string> track_id(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
    const auto feed = [&](const std::string& bytes) {
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    };
    // The size goes in as decimal text first; a 2,000,000-byte file then feeds its first 1,048,576
    // bytes and the 65,536 bytes from offset 1,934,464.
    feed(std::to_string(size));
    feed(read_at(in, 0, HEAD_BYTES));
    if (size > TAIL_FROM)
        feed(read_at(in, static_cast<std::streamoff>(size - TAIL_BYTES), TAIL_BYTES));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace korvel
