/*
 * Scans a proc-style directory for a process whose executable or command name matches the
 * configured Mixxx name.
 */
#include <cctype>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::platform {

namespace fs = std::filesystem;

std::string mixxx_process_name() {
    const auto name = env_var("KORVEL_MIXXX_PROCESS_NAME");
    return name && !name->empty() ? *name : std::string("mixxx");
}

bool linux_mixxx_running(const fs::path& proc_root) {
    const std::string wanted = mixxx_process_name();
    std::error_code ec;
    // If the root cannot be read, ec is set and the loop sees no entries, giving false.
    for (const auto& entry : fs::directory_iterator(proc_root, ec)) {
        const std::string pid = entry.path().filename().string();
        // Entries whose names do not start with a digit are not processes and are skipped.
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::error_code link_ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        if (!link_ec && exe.filename() == wanted) return true;
        try {
            // The kernel cuts comm to 15 characters, so the wanted name is cut the same way before
            // comparing.
            if (strip(read_file(entry.path() / "comm")) == wanted.substr(0, 15)) return true;
        } catch (const std::exception&) {
            // The process ended while we looked, or belongs to another user.
        }
    }
    return false;
}

}  // namespace djcore::platform
