#include "djcore/stems/stem_envs.hpp"

#include "djcore/platform/platform.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

namespace {

constexpr const char* PACK = "stems";
constexpr const char* CHECKOUT_ENV = ".stems-venv";
constexpr const char* LEGACY_ENV = "stems-venv";

}  // namespace

std::optional<fs::path> stems_python() {
    std::vector<fs::path> envs;
    if (const auto pack = tools::runtime_env(PACK)) envs.push_back(*pack);
    envs.push_back(tools::_resource_dir() / CHECKOUT_ENV);
    envs.push_back(platform::folders().legacy_support / LEGACY_ENV);
    for (const auto& env : envs) {
        const fs::path python = tools::_venv_python(env);
        std::error_code ec;
        if (fs::exists(python, ec)) return python;
    }
    return std::nullopt;
}

fs::path STEM_REMUX_WORKER() {
    return tools::_resource_dir() / "workers" / "stem_remux_worker.py";
}

Environment _stem_env() {
    const Environment base = current_environment();
    Environment env = base;
    std::string path;
    if (const fs::path ffmpeg = tools::FFMPEG(); ffmpeg.is_absolute()) {
        path = ffmpeg.parent_path().string() + ":";
    }
    const auto previous = base.find("PATH");
    path += tools::RUNTIME_BIN().string() +
            ":/opt/homebrew/bin:/usr/local/bin:" + (previous != base.end() ? previous->second : "");
    env["PATH"] = path;
    std::error_code ec;
    if (const fs::path torch = tools::RUNTIME_DIR() / "models" / "torch";
        fs::is_directory(torch, ec)) {
        env["TORCH_HOME"] = torch.string();
    }
    return env;
}

}  // namespace djcore::stems
