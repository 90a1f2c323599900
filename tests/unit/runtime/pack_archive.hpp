#pragma once
// Gzip tar archives for the runtime-pack tests, written with libarchive's writer.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvel_test {

struct PackMember {
    std::string name;
    char type = 'f';      // f file, d folder, l symbolic link, h hard link, c device, p FIFO
    std::string content;  // a file's bytes or a link's target
    mode_t mode = 0644;
};

void write_tgz(const std::filesystem::path& out, const std::vector<PackMember>& members);

// SHA-256 of a file as lower-case hex, from `openssl dgst` (an independent judge).
std::string openssl_sha256(const std::filesystem::path& file);

}  // namespace korvel_test
