#include "djcore/deezer/token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::deezer {

namespace fs = std::filesystem;

fs::path arl_file() {
    return djcore::platform::folders().legacy_support / "deezer.arl";
}
fs::path second_arl_file() {
    return djcore::platform::folders().home / ".config/quillon/deezer.arl";
}

std::optional<std::string> find_arl() {
    if (auto env = djcore::env_var("DEEZER_ARL")) {
        const std::string v = djcore::strip(*env);
        if (!v.empty()) return v;
    }
    for (const auto& f : {arl_file(), second_arl_file()}) {
        try {
            const std::string v = djcore::strip(djcore::read_file(f));
            if (!v.empty()) return v;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

bool arl_present() {
    return find_arl().has_value();
}

bool save_arl(const std::string& value, const LogFn& log) {
    const std::string token = djcore::strip(value);
    try {
        const fs::path file = arl_file();
        fs::create_directories(file.parent_path());
        if (token.empty()) {
            fs::remove(file);
            return true;
        }
        // Created owner-only from the first byte: the token is never readable by others.
        const fs::path temp = file.string() + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error(std::strerror(errno));
        const std::string line = token + "\n";
        const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::fchmod(fd, 0600);
        ::close(fd);
        if (!ok) throw std::runtime_error("write failed");
        fs::rename(temp, file);
        return true;
    } catch (const std::exception& e) {
        log(std::string("Could not save ARL: ") + e.what());
        return false;
    }
}

}  // namespace djcore::deezer
