#include "djcore/tools/tool_paths.hpp"

#include <mutex>

#include "djcore/platform/platform.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

namespace {

struct ToolState {
    std::mutex mutex;
    std::optional<std::string> ytdlp;
};

ToolState& state() {
    static ToolState s;
    return s;
}

}  // namespace

fs::path resource_dir_for(const std::optional<std::string>& override_dir,
                          const std::optional<fs::path>& program, const fs::path& checkout) {
    if (override_dir && !override_dir->empty()) return *override_dir;
    if (program) {
        const fs::path installed = program->parent_path().parent_path() / INSTALLED_RESOURCES;
        std::error_code ec;
        if (fs::is_directory(installed, ec)) return installed;
    }
    return checkout;
}

fs::path _resource_dir() {
    return resource_dir_for(env_var("KORVEL_RESOURCE_DIR"), platform::program_path(),
                            KORVEL_SOURCE_DIR);
}

std::string _tool(const std::string& name) {
    const fs::path bundled = _resource_dir() / "bin" / name;
    std::error_code ec;
    if (fs::is_regular_file(bundled, ec)) {
        fs::permissions(bundled, fs::perms(0755), fs::perm_options::replace, ec);
        return bundled.string();
    }
    return name;
}

std::string FFMPEG() {
    static const std::string path = _tool("ffmpeg");
    return path;
}

std::string FFPROBE() {
    static const std::string path = _tool("ffprobe");
    return path;
}

std::string YTDLP() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.ytdlp) s.ytdlp = _tool("yt-dlp");
    return *s.ytdlp;
}

void set_YTDLP(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.ytdlp = path;
}

fs::path RUNTIME_DIR() {
    return platform::folders().app_support / "runtime";
}
fs::path RUNTIME_PY() {
    return RUNTIME_DIR() / "python" / "bin" / "python3";
}
fs::path RUNTIME_BIN() {
    return RUNTIME_DIR() / "bin";
}

std::optional<fs::path> runtime_env(const std::string& name) {
    const fs::path env = RUNTIME_DIR() / "envs" / name;
    std::error_code ec;
    if (fs::exists(env / "bin" / "python", ec)) return env;
    return std::nullopt;
}

std::optional<fs::path> runtime_tool(const std::string& name) {
    const fs::path tool = RUNTIME_BIN() / name;
    std::error_code ec;
    if (fs::exists(tool, ec)) return tool;
    return std::nullopt;
}

Environment tool_path_env(const Environment& env) {
    Environment out = env;
    auto it = env.find("PATH");
    const std::string previous = it != env.end() ? it->second : "";
    out["PATH"] = RUNTIME_BIN().string() + ":/opt/homebrew/bin:/usr/local/bin:" + previous;
    return out;
}

Environment tool_path_env() {
    return tool_path_env(current_environment());
}

}  // namespace djcore::tools
