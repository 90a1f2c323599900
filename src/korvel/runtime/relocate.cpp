#include "korvel/runtime/relocate.hpp"

#include <sstream>

#include "djcore/common/atomic_file.hpp"

namespace korvel::runtime {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A regular file (not a link) whose real place is inside `runtime`: the archive may have put
// a link to a file elsewhere at any name.
bool rewritable(const fs::path& runtime, const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    const fs::path real = fs::canonical(file, ec);
    const fs::path root = fs::canonical(runtime, ec);
    if (ec) return false;
    const auto rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The script's first line pointed at the environment's own interpreter.
void relocate_script(const fs::path& runtime, const fs::path& script, const fs::path& python) {
    if (!rewritable(runtime, script)) return;
    const std::string text = djcore::read_file(script);
    if (!text.starts_with("#!")) return;
    const auto eol = text.find('\n');
    const std::string first = text.substr(0, eol);
    if (first.find("/bin/python") == std::string::npos) return;
    const auto perms = fs::status(script).permissions();
    const std::string rest = eol == std::string::npos ? "" : text.substr(eol);
    djcore::write_file_atomic(script, "#!" + python.string() + rest, ".relocating");
    fs::permissions(script, perms);
}

}  // namespace

std::string relocated_pyvenv_cfg(const std::string& cfg, const fs::path& python_home) {
    std::istringstream in(cfg);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = trimmed(line.substr(0, line.find('=')));
        if (key == "home") {
            out += "home = " + python_home.string() + "\n";
        } else if (key != "executable" && key != "command") {
            out += line + "\n";
        }
    }
    return out;
}

void relocate_env(const fs::path& runtime, const fs::path& env,
                  const std::vector<std::string>& interpreters) {
    const fs::path home = runtime / "python" / "bin";
    const fs::path cfg = env / "pyvenv.cfg";
    if (!rewritable(runtime, cfg)) return;
    djcore::write_file_atomic(cfg, relocated_pyvenv_cfg(djcore::read_file(cfg), home),
                              ".relocating");
    const fs::path bin = env / "bin";
    std::error_code ec;
    // An environment whose only entries in "bin" were the maker's interpreter links has no
    // "bin" yet.
    if (!interpreters.empty()) fs::create_directory(bin, ec);
    if (!fs::is_directory(fs::symlink_status(bin, ec))) return;
    const auto link_interpreter = [&](const fs::path& p) {
        std::error_code one;
        fs::remove(p, one);
        fs::create_symlink(home / "python3", p, one);
    };
    for (const auto& name : interpreters) {
        if (name.starts_with("python") && name.find('/') == std::string::npos)
            link_interpreter(bin / name);
    }
    for (const auto& entry : fs::directory_iterator(bin, ec)) {
        const fs::path p = entry.path();
        if (p.filename().string().starts_with("python")) {
            link_interpreter(p);
            continue;
        }
        try {
            relocate_script(runtime, p, bin / "python");
        } catch (const std::exception&) {
            // One unreadable script does not stop the environment from working.
        }
    }
}

}  // namespace korvel::runtime
