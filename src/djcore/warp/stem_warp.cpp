// A stem file tempo-locked stream by stream: the analyzer warps the five streams along one time
// map into a scratch folder, the stem remux worker muxes them into a new stem file, and that
// replaces the old one only when it is complete.

#include <fmt/format.h>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/scratch_folder.hpp"
#include "djcore/process/process.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/warp/analyzer_run.hpp"
#include "djcore/warp/warp.hpp"

namespace djcore::warp {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Below this size a remuxed stem file is a failed one.
constexpr std::uintmax_t MIN_STEM_BYTES = 100000;

Json read_manifest(const fs::path& path) {
    try {
        Json j = Json::parse(read_file(path));
        if (j.is_object()) return j;
    } catch (const std::exception&) {
        // An unreadable manifest only loses the target grid.
    }
    return Json::object();
}

bool remux_ok(int status, const fs::path& out) {
    std::error_code ec;
    return status == 0 && fs::is_regular_file(out, ec) && fs::file_size(out, ec) >= MIN_STEM_BYTES;
}

}  // namespace

std::optional<Json> _warp_stem_inplace(const fs::path& stem, TempoRange range, const LogFn& log) {
    const auto python = stems::stems_python();
    const fs::path worker = stems::STEM_REMUX_WORKER();
    std::error_code ec;
    if (!python || !fs::is_regular_file(worker, ec)) {
        log("  cannot remux stems — stem splitter (stempeg venv) not available. Tempo-locking "
            "of this stem file skipped.");
        return std::nullopt;
    }
    const std::string name = stem.filename().string();
    const djcore::ScratchFolder scratch("warp-stems-",
                                        "Could not make a temporary folder for the stem warp.");
    std::optional<fs::path> manifest;
    run_warp_command({"--stems-out", scratch.path().string(), "--bpm-range",
                      std::to_string(range.low), std::to_string(range.high), stem.string()},
                     log, [&](const TaggedLine& t) {
                         if (t.kind == "RESULT" && !t.value.empty()) manifest = fs::path(t.value);
                     });
    if (!manifest || !fs::is_regular_file(*manifest, ec)) {
        log(
            fmt::format("  skipped — the guard found {} already tight or too irregular (or "
                        "warping the streams failed).",
                        name));
        return std::nullopt;
    }
    const Json doc = read_manifest(*manifest);
    const fs::path out = scratch.path() / "warped.stem.mp4";
    const int status =
        process::_stream({python->string(), worker.string(), manifest->string(), out.string()}, log,
                         {.env = stems::_stem_env()});
    if (!remux_ok(status, out)) {
        log("  remuxing the stems failed — original left unchanged.");
        return std::nullopt;
    }
    try {
        tags::copy_mp4_atoms(stem, out);
    } catch (const std::exception& e) {
        log(fmt::format("  metadata could not be copied: {}", e.what()));
    }
    // The scratch folder may lie on another file system, where a move is a copy that a crash
    // could cut short over the only stem file: copy beside it, then rename.
    tools::copy_into_place(out, stem, ".warp-part");
    return doc.empty() ? Json{{"warped", true}} : doc;
}

}  // namespace djcore::warp
