// "warp --stems-out": all five streams of a stem file warped along one time map into a folder,
// with a manifest naming them for the stem remux.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/gridan/tracker.hpp"
#include "grid/warp.hpp"
#include "grid/warp_render.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;

namespace {

// Mix, drums, bass, other, vocals: the order of a stem file's streams.
constexpr int STEM_STREAMS = 5;

}  // namespace

// All five streams share the plan made once from the file's analysis, so they stay aligned with
// each other after the stretch. The manifest is written only after every stream has succeeded, and
// it is the path RESULT names.
int warp_stems(const WarpArgs& args, const fs::path& file, const gridan::Analysis& a,
               const gridan::DriftMeasures& m, const gridan::WarpVerdict& verdict) {
    const std::string name = file.filename().string();
    if (!verdict.warp) {
        say("    " + gridan::not_warped_line(verdict));
        say("RESULT\t" + name + "\t");
        return EXIT_DONE;
    }
    const auto rubberband = find_rubberband();
    if (!rubberband) return EXIT_SOME_FAILED;
    const WarpPlan plan = plan_warp(file, a, m);
    const fs::path out_dir = args.stems_out;
    fs::create_directories(out_dir);
    std::string base = name;
    // Dropping the 9-character ".stem.mp4" means "set.stem.mp4" gives set.0.wav to set.4.wav and
    // set.warp.json.
    if (base.ends_with(".stem.mp4")) base.resize(base.size() - 9);
    Scratch scratch;
    nlohmann::json streams = nlohmann::json::array();
    for (int i = 0; i < STEM_STREAMS; ++i) {
        const fs::path out = out_dir / (base + "." + std::to_string(i) + ".wav");
        if (!stretch_stream(*rubberband, file, i, plan, scratch, out)) {
            say("    stream " + std::to_string(i) + " could not be warped; nothing was written.");
            // The streams already finished are deleted, so the earlier streams of a failed run are
            // not left behind.
            for (const auto& done : streams) fs::remove(done.get<std::string>());
            return EXIT_SOME_FAILED;
        }
        streams.push_back(out.string());
    }
    const fs::path manifest = out_dir / (base + ".warp.json");
    const nlohmann::json doc = {
        {"source", fs::absolute(file).lexically_normal().string()},
        {"target_bpm", gridan::fold_into_range(plan.target_bpm, args.range)},
        {"first_beat_sec", round_half_even(plan.first_beat_sec, 4)},
        {"sample_rate", static_cast<int>(plan.rate)},
        {"streams", streams}};
    write_file_atomic(manifest, doc.dump(2) + "\n");
    say("RESULT\t" + name + "\t" + manifest.string());
    return EXIT_DONE;
}

}  // namespace korvel_grid
