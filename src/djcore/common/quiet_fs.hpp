#pragma once
// File-system questions and clean-ups where "cannot tell" counts as "no" and a failed removal
// is left alone (a vanished file, a folder without permission): callers act on the answer,
// never on an exception.

#include <filesystem>
#include <system_error>

namespace djcore {

inline bool exists_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

inline bool is_file_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

inline void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

}  // namespace djcore
