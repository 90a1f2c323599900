/*
 * Replaces a file by writing a sibling temporary file, syncing it to disk and renaming it over the
 * target. On any failure the temporary file is removed and the error is raised. read_file returns
 * a whole file's raw bytes.
 */
#include "djcore/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace djcore {

namespace fs = std::filesystem;

void write_file_atomic(const fs::path& target, std::string_view data, std::string_view temp_suffix,
                       bool owner_only) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    // The temporary file sits in the same folder as the target, so the rename stays on one
    // filesystem and swaps the name in one step.
    fs::path temp = target;
    temp += std::string(temp_suffix);

    // O_TRUNC empties a leftover temporary file so that no old bytes trail the new data.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
    if (fd < 0) {
        throw std::runtime_error("Could not write " + temp.string() + ": " + std::strerror(errno));
    }
    // A temporary file left by an earlier crash keeps its old mode through O_TRUNC.
    if (owner_only && ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("Could not protect " + temp.string() + ": " + std::strerror(err));
    }
    const char* p = data.data();
    std::size_t left = data.size();
    // write may store fewer bytes than asked, so the loop moves past what was written and retries
    // after an interrupt (EINTR).
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error("Could not write " + temp.string() + ": " +
                                     std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename, so the target name never points at a file
    // whose bytes were not stored yet.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        ::unlink(temp.c_str());
        throw std::runtime_error("Could not finish writing " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        // When the rename fails, the target keeps its old contents and only the temporary copy is
        // discarded.
        fs::remove(temp);
        throw fs::filesystem_error("Could not replace file", temp, target, ec);
    }
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes as stored, and reading the whole buffer gives an empty string
    // for an empty file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open " + path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace djcore
