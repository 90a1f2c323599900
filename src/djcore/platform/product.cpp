#include <sys/utsname.h>

#include "djcore/platform/platform.hpp"

namespace djcore::platform {

std::string machine_name() {
    utsname u{};
    return ::uname(&u) == 0 ? u.machine : "";
}

std::string product_packs_url_for(Os os, std::string_view machine) {
    // Packs hold compiled interpreters and libraries, so each system and architecture has
    // its own folder; an unknown architecture is asked for under the most common one.
    const std::string arch = machine.empty() ? "x86_64" : std::string(machine);
    const std::string system = os == Os::MacOS ? "macos" : "linux";
    return "https://korvel.dj/packs/" + system + "-" + arch + "/";
}

std::string product_packs_url() {
    return product_packs_url_for(current_os(), machine_name());
}

}  // namespace djcore::platform
