/*
 * Finds and installs the Python environments that run separation, names the worker scripts and
 * builds the process environment the workers start with. Each environment is looked for in three
 * places in a fixed order, and the first existing interpreter wins. The ensure_* functions try an
 * existing interpreter, then a runtime pack through the caller's install_pack callback, then (for
 * demucs and UVR) a virtual environment built in the legacy folder, which find_env searches last.
 * An availability check needs both an interpreter and its worker script.
 */
#include "djcore/stems/stem_envs.hpp"

#include <unistd.h>

#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

namespace {

constexpr const char* PYTHON_DOWNLOAD = "https://www.python.org/downloads/";

// The three folder names of one environment: the runtime pack name, a folder in the resource
// folder, and one in the legacy support folder.
struct EnvPlaces {
    const char* pack;
    const char* checkout;
    const char* legacy;
};
constexpr EnvPlaces STEMS_ENV = {"stems", ".stems-venv", "stems-venv"};
constexpr EnvPlaces UVR_ENV = {"uvr", ".uvr-venv", "uvr-venv"};

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::optional<fs::path> find_env(const EnvPlaces& places) {
    std::vector<fs::path> envs;
    // The pack is a candidate only when runtime_env yields a folder; it is checked before the
    // checkout and legacy folders, so an installed pack wins over both.
    if (const auto pack = tools::runtime_env(places.pack)) envs.push_back(*pack);
    envs.push_back(tools::_resource_dir() / places.checkout);
    envs.push_back(platform::folders().legacy_support / places.legacy);
    for (const auto& env : envs) {
        const fs::path python = tools::_venv_python(env);
        if (present(python)) return python;
    }
    return std::nullopt;
}

// Whether the interpreter is the runtime pack's own environment of that name.
bool from_pack(const fs::path& python, const char* pack) {
    const auto env = tools::runtime_env(pack);
    // Compares the folder two levels above the interpreter with the pack's folder, e.g.
    // ".../packs/stems/bin/python" gives ".../packs/stems".
    return env && python.parent_path().parent_path() == *env;
}

fs::path worker(const char* name) {
    return tools::_resource_dir() / "workers" / name;
}

}  // namespace

std::optional<fs::path> stems_python() {
    return find_env(STEMS_ENV);
}
std::optional<fs::path> uvr_python() {
    return find_env(UVR_ENV);
}

fs::path STEM_WORKER() {
    return worker("stem_worker.py");
}
fs::path UVR_WORKER() {
    return worker("uvr_worker.py");
}
fs::path GROOVE_WORKER() {
    return worker("groove_worker.py");
}
fs::path STEM_REMUX_WORKER() {
    return worker("stem_remux_worker.py");
}

bool stems_available() {
    return stems_python() && present(STEM_WORKER());
}
bool uvr_available() {
    return uvr_python() && present(UVR_WORKER());
}

std::optional<fs::path> groove_python() {
    // The stems environment comes first; otherwise python3 from the search path is enough.
    if (auto python = stems_python()) return python;
    if (const auto system = process::find_program("python3")) return fs::path(*system);
    return std::nullopt;
}

bool groove_available() {
    return groove_python() && present(GROOVE_WORKER());
}

fs::path _uvr_model_dir() {
    const fs::path runtime = tools::RUNTIME_DIR() / "models" / "uvr";
    std::error_code ec;
    // The legacy folder is returned even when it does not exist, so callers get a path in either
    // case.
    if (fs::is_directory(runtime, ec)) return runtime;
    return platform::folders().legacy_support / "uvr-models";
}

fs::path korvel_cli() {
    // An empty value counts as unset.
    if (const auto named = env_var("KORVEL_CLI"); named && !named->empty()) return *named;
    if (const auto self = platform::program_path()) {
        const fs::path beside = self->parent_path() / "korvel";
        // Only an executable file beside the running program is used; otherwise the bare name is
        // left to a PATH lookup.
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "korvel";
}

Environment _stem_env() {
    const Environment base = current_environment();
    Environment env = base;
    std::string path;
    // A bare ffmpeg name has no folder worth adding, so only an absolute path is prepended.
    if (const fs::path ffmpeg = tools::FFMPEG(); ffmpeg.is_absolute()) {
        path = ffmpeg.parent_path().string() + ":";
    }
    const auto previous = base.find("PATH");
    // Example: ffmpeg at /x/bin/ffmpeg with PATH "/usr/bin" gives "/x/bin:<runtime
    // bin>:/opt/homebrew/bin:/usr/local/bin:/usr/bin", so these folders take precedence over the
    // inherited ones.
    path += tools::RUNTIME_BIN().string() +
            ":/opt/homebrew/bin:/usr/local/bin:" + (previous != base.end() ? previous->second : "");
    env["PATH"] = path;
    std::error_code ec;
    if (const fs::path torch = tools::RUNTIME_DIR() / "models" / "torch";
        fs::is_directory(torch, ec)) {
        env["TORCH_HOME"] = torch.string();
    }
    env["KORVEL_CLI"] = fs::absolute(korvel_cli(), ec).string();
    return env;
}

std::optional<fs::path> ensure_stems_pack(const LogFn& log, const InstallPackFn& install_pack) {
    auto python = stems_python();
    // A pack is installed only when no interpreter is found and a callback is given; the search
    // then runs again to pick it up.
    if (!python && install_pack && install_pack("stems", log)) python = stems_python();
    // The model pack is requested on every call whose interpreter comes from the pack, and its
    // result is ignored; checkout and legacy environments get no models here.
    if (python && from_pack(*python, "stems") && install_pack) install_pack("models-demucs", log);
    return python;
}

std::optional<fs::path> ensure_stems_env(const LogFn& log, const InstallPackFn& install_pack) {
    auto python = ensure_stems_pack(log, install_pack);
    if (python) return python;
    const auto base = tools::_find_python3();
    if (!base) {
        log(std::string("No Python 3 found. Install Python via ") + PYTHON_DOWNLOAD +
            " and try again.");
        return std::nullopt;
    }
    log("Installing the stem splitter (demucs) once — may take a few minutes + ~2 GB…");
    // Built at the legacy location, which stems_python checks, so later calls find it without
    // rebuilding.
    python = tools::_build_venv(platform::folders().legacy_support / STEMS_ENV.legacy, *base,
                                {{STEM_PKGS, "Installing demucs failed."}}, log);
    if (python) log("Demucs installed.");
    return python;
}

std::optional<fs::path> ensure_uvr_env(const LogFn& log, const InstallPackFn& install_pack) {
    auto python = uvr_python();
    if (!python && install_pack && install_pack("uvr", log)) python = uvr_python();
    if (python) {
        if (from_pack(*python, "uvr") && install_pack) install_pack("models-uvr", log);
        return python;
    }
    // UVR needs at least Python 3.10; returning nothing lets callers keep demucs vocals.
    const auto base = tools::_find_python_ge310();
    if (!base) {
        log(std::string("Hybrid stems require Python 3.10 or newer (for UVR/audio-separator). No "
                        "suitable Python found — install one via ") +
            PYTHON_DOWNLOAD + ". Falling back to pure Demucs for now.");
        return std::nullopt;
    }
    log("Installing the UVR vocal splitter (audio-separator) once — may take a few minutes + "
        "~1 GB…");
    python = tools::_build_venv(
        platform::folders().legacy_support / UVR_ENV.legacy, *base,
        {{UVR_PKGS, "Installing audio-separator failed. Hybrid stems fall back to pure Demucs."}},
        log);
    if (python) log("UVR (audio-separator) installed.");
    return python;
}

std::string stem_device() {
    // Any platform other than macOS gets "cpu".
    return platform::current_os() == platform::Os::MacOS ? "mps" : "cpu";
}

}  // namespace djcore::stems
