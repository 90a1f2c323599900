/*
 * Builds the argument vectors of the platform's helper programs and runs some of them. Each *_for
 * function depends only on its arguments, with program lookup passed in as `has`. The wrappers
 * bind current_os() and a PATH search. The runners call process::_run with a timeout and turn any
 * exception into false, or into nothing at all.
 */
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"

namespace djcore::platform {

namespace fs = std::filesystem;

namespace {

bool on_path(const std::string& program) {
    return process::find_program(program).has_value();
}

}  // namespace

std::vector<std::string> preview_command_for(Os os, const fs::path& audio,
                                             const std::function<bool(const std::string&)>& has) {
    if (os == Os::MacOS) return {"afplay", audio.string()};
    // Players are tried in the order ffplay, paplay, aplay and the first one found wins. When none
    // is found the result is an empty vector.
    if (has("ffplay")) {
        return {"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", audio.string()};
    }
    if (has("paplay")) return {"paplay", audio.string()};
    if (has("aplay")) return {"aplay", "-q", audio.string()};
    return {};
}

std::vector<std::string> keep_awake_command_for(
    Os os, const std::function<bool(const std::string&)>& has) {
    if (os == Os::MacOS) return {"/usr/bin/caffeinate", "-i"};
    if (!has("systemd-inhibit")) return {};
    // sleep infinity never exits, so the inhibitor lock lasts until that child is stopped.
    return {"systemd-inhibit", "--what=idle:sleep",
            "--who=Korvel DJ", "--why=Long audio processing",
            "--mode=block",    "sleep",
            "infinity"};
}

std::vector<std::string> open_command_for(Os os, const std::string& path_or_url) {
    return {os == Os::MacOS ? "open" : "xdg-open", path_or_url};
}

std::vector<std::string> clear_quarantine_command_for(Os os, const fs::path& file) {
    if (os != Os::MacOS) return {};
    return {"xattr", "-d", "com.apple.quarantine", file.string()};
}

std::vector<std::string> mixxx_running_command_for(Os os) {
    if (os != Os::MacOS) return {};
    return {"pgrep", "-f", "Mixxx.app"};
}

std::string rubberband_install_hint_for(Os os) {
    return os == Os::MacOS ? "brew install rubberband" : "sudo apt install rubberband-cli";
}

std::vector<std::string> preview_command(const fs::path& audio) {
    return preview_command_for(current_os(), audio, on_path);
}

std::vector<std::string> keep_awake_command() {
    return keep_awake_command_for(current_os(), on_path);
}

std::vector<std::string> open_command(const std::string& path_or_url) {
    return open_command_for(current_os(), path_or_url);
}

bool open_with_desktop(const std::string& path_or_url) {
    try {
        // The opener hands over to the desktop and returns; give it a generous limit.
        process::RunOptions opts;
        opts.timeout = 30;
        // Any exception from the run, such as a timeout, lands in the catch below and reports
        // false.
        return process::_run(open_command(path_or_url), opts).returncode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void clear_quarantine(const fs::path& file) {
    const auto argv = clear_quarantine_command_for(current_os(), file);
    // Off macOS the vector is empty, so nothing runs.
    if (argv.empty()) return;
    try {
        process::RunOptions opts;
        opts.timeout = 15;
        // The exit status is not checked, so a file that lacks the attribute causes no error.
        process::_run(argv, opts);
    } catch (const std::exception&) {
    }
}

bool mixxx_running() {
    // Linux scans /proc directly. Every other system takes the pgrep branch, which exits 0 only
    // when some process matched.
    if (current_os() == Os::Linux) return linux_mixxx_running("/proc");
    try {
        process::RunOptions opts;
        opts.timeout = 10;
        return process::_run(mixxx_running_command_for(Os::MacOS), opts).returncode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace djcore::platform
