#include "djcore/tools/python_env.hpp"

#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

fs::path _venv_python(const fs::path& env_dir) {
    return env_dir / "bin" / "python";
}

std::optional<std::string> _find_python3() {
    for (const char* name : {"python3.13", "python3.12", "python3.11", "python3"}) {
        if (auto p = process::find_program(name)) return p;
    }
    for (const char* p :
         {"/Library/Frameworks/Python.framework/Versions/3.13/bin/python3",
          "/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"}) {
        if (djcore::exists_quietly(p)) return std::string(p);
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> _python_version(const std::string& interpreter) {
    try {
        process::RunOptions opts;
        opts.timeout = 15;
        const auto r = process::_run(
            {interpreter, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"}, opts);
        if (r.returncode != 0) return std::nullopt;
        const std::string text = strip(r.out);
        const auto dot = text.find('.');
        if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) {
            return std::nullopt;
        }
        std::size_t used = 0;
        const int major = std::stoi(text.substr(0, dot), &used);
        if (used != dot) return std::nullopt;
        const std::string minor_text = text.substr(dot + 1);
        const int minor = std::stoi(minor_text, &used);
        if (used != minor_text.size()) return std::nullopt;
        return std::make_pair(major, minor);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path _dev_python() {
    return platform::folders().home / ".korvel-dev/python/bin/python3";
}

std::optional<std::string> _find_python_ge310() {
    std::vector<std::string> candidates;
    candidates.push_back(_dev_python().string());
    for (const char* name : {"python3.13", "python3.12", "python3.11", "python3.10"}) {
        if (auto p = process::find_program(name)) candidates.push_back(*p);
    }
    for (const char* p :
         {"/opt/homebrew/bin/python3", "/usr/local/bin/python3",
          "/Library/Frameworks/Python.framework/Versions/3.13/bin/python3",
          "/Library/Frameworks/Python.framework/Versions/3.12/bin/python3", "/usr/bin/python3"}) {
        candidates.emplace_back(p);
    }
    for (const auto& c : candidates) {
        if (!djcore::exists_quietly(c)) continue;
        const auto v = _python_version(c);
        if (v && *v >= std::make_pair(3, 10)) return c;
    }
    return std::nullopt;
}

std::optional<fs::path> _build_venv(const fs::path& target, const std::string& base_python,
                                    const std::vector<VenvStep>& steps, const LogFn& log) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // A half-built environment still has bin/python and would later pass for a working one.
    const bool existed = fs::exists(target, ec);
    const auto failed = [&] {
        if (!existed) fs::remove_all(target, ec);
        return std::nullopt;
    };
    int created = -1;
    try {
        process::SpawnOptions opts;
        opts.out = process::Output::Inherit;
        opts.err = process::Output::Inherit;
        auto child =
            process::ChildProcess::spawn({base_python, "-m", "venv", target.string()}, opts);
        created = child.wait();
    } catch (const std::exception&) {
        created = -1;
    }
    if (created != 0) {
        log("Could not create the venv.");
        return failed();
    }
    const std::string py = _venv_python(target).string();
    // An installer step that cannot even start counts as a failed step, never as an error.
    auto pip = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {py, "-m", "pip", "install"};
        argv.insert(argv.end(), args.begin(), args.end());
        try {
            return process::_stream(argv, log);
        } catch (const process::SpawnError&) {
            return 127;
        }
    };
    pip({"--upgrade", "pip", "wheel"});
    for (const auto& step : steps) {
        if (pip(step.install_args) != 0) {
            log(step.failure_message);
            return failed();
        }
    }
    return _venv_python(target);
}

}  // namespace djcore::tools
