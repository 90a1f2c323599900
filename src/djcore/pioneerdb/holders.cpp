#include <algorithm>
#include <fstream>
#include <set>

#include "djcore/pioneerdb/stickwrite.hpp"

namespace djcore::pioneerdb::stickwrite {

namespace fs = std::filesystem;

namespace {

bool under(const fs::path& p, const std::string& root) {
    const std::string s = p.string();
    return s == root || (s.size() > root.size() && s.compare(0, root.size(), root) == 0 &&
                         s[root.size()] == '/');
}

// Whether the process has its working folder or an open descriptor on the stick.
bool holds(const fs::path& proc, const std::string& root) {
    std::error_code ec;
    if (under(fs::read_symlink(proc / "cwd", ec), root) && !ec) return true;
    fs::directory_iterator fds(proc / "fd", ec);
    if (ec) return false;
    for (const auto& fd : fds) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && under(target, root)) return true;
    }
    return false;
}

}  // namespace

// Linux: the kernel's process table says it directly, no lsof needed.
std::vector<std::string> holders(const fs::path& usb) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(usb, ec);
    const std::string root = (ec ? usb : canonical).string();
    std::set<std::string> names;
    fs::directory_iterator procs("/proc", ec);
    if (ec) return {};
    for (const auto& e : procs) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        try {
            if (!holds(e.path(), root)) continue;
            std::ifstream comm(e.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && !name.empty()) names.insert(name);
        } catch (const std::exception&) {
            // A process that ended or that we may not inspect holds nothing we can see.
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace djcore::pioneerdb::stickwrite
