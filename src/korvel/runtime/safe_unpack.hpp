#pragma once
// Unpacking a downloaded runtime pack (a gzip-compressed tar) into the runtime folder without
// letting the archive reach anything outside it: no member may climb out by its name, by a
// link it brings or by a link already on disk, and nothing special (devices, FIFOs, sockets,
// set-user-ID bits) comes out of it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::runtime {

// Why an archive was refused; the install fails with this text.
class UnpackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct UnpackLimits {
    std::uint64_t max_entries = 1'000'000;
    std::uint64_t max_bytes = 0;  // unpacked bytes, counted as written
};

// 32 times the archive's size, at least 256 MiB, and a million entries.
UnpackLimits limits_for_archive(std::uint64_t archive_size);

// Reads every member header (and the whole compressed stream) without writing anything, so a
// refused or truncated archive is found before an installed pack is removed. Throws
// UnpackError.
void check_archive(const std::filesystem::path& archive, const UnpackLimits& limits);

// Unpacks into `root` (an existing folder). Members replace whatever is at their path (a link
// there is replaced, never written through). The environments' interpreter links
// ("envs/*/bin/python…") point at the maker's machine and are not unpacked; their names are
// given back so relocation can make them anew. Throws UnpackError on the first refused member;
// what was unpacked before it stays.
std::vector<std::filesystem::path> unpack_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& root,
                                                  const UnpackLimits& limits);

}  // namespace korvel::runtime
