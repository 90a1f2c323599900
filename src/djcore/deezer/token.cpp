/*
 * Finds, reads and stores the Deezer token. The environment variable wins, then the two token
 * files are tried in order, and saving writes only the first file.
 */
#include "djcore/deezer/token.hpp"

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
    // A read that throws is passed over and the next file is tried. A file holding only whitespace
    // counts as empty and is passed over too.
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
    // Runs the full lookup on every call, so later changes to the variable or the files are seen.
    return find_arl().has_value();
}

bool save_arl(const std::string& value, const LogFn& log) {
    const std::string token = djcore::strip(value);
    try {
        const fs::path file = arl_file();
        fs::create_directories(file.parent_path());
        if (token.empty()) {
            // An empty or whitespace-only value removes the stored token and counts as success.
            // The second file is left untouched.
            fs::remove(file);
            return true;
        }
        // The token is never readable by others, not even while it is being written.
        djcore::write_file_atomic(file, token + "\n", ".tmp", true);
        return true;
    } catch (const std::exception& e) {
        log(std::string("Could not save ARL: ") + e.what());
        return false;
    }
}

}  // namespace djcore::deezer
