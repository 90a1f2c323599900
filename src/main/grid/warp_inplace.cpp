// "warp --inplace": the tracked beats moved onto a constant grid by rubberband's time map, the
// result written under a temporary name beside the file and renamed into place.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "djcore/common/rounding.hpp"
#include "djcore/gridan/tracker.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "grid/warp.hpp"
#include "grid/warp_render.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;

namespace {

// How each kept format is encoded; everything else becomes FLAC.
const std::map<std::string, std::vector<std::string>> KEPT_FORMATS = {
    {".flac", {"-c:a", "flac"}},
    {".mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3"}},
    {".m4a", {"-c:a", "aac", "-b:a", "256k"}},
    {".ogg", {"-c:a", "libvorbis", "-q:a", "8"}},
    {".opus", {"-c:a", "libopus", "-b:a", "256k"}},
    {".wav", {"-c:a", "pcm_s16le"}},
};

}  // namespace

// Warps only when the guard allows it; a refusal still prints an empty RESULT line and exits as
// done. The file is rewritten by encoding to a temporary name beside it and then renaming, so the
// original stays until the encode succeeds.
int warp_inplace(const WarpArgs& args, const fs::path& file, const gridan::Analysis& a,
                 const gridan::DriftMeasures& m, const gridan::WarpVerdict& verdict) {
    const std::string name = file.filename().string();
    if (!verdict.warp) {
        say("    " + gridan::not_warped_line(verdict));
        say("RESULT\t" + name + "\t");
        return EXIT_DONE;
    }
    const auto rubberband = find_rubberband();
    if (!rubberband) return EXIT_SOME_FAILED;
    std::string ext = file.extension().string();
    // The extension is compared as written, so with keep_format set "a.mp3" stays MP3 while
    // "a.MP3" or "a.aiff" becomes FLAC.
    if (!args.keep_format || !KEPT_FORMATS.contains(ext)) ext = ".flac";
    const WarpPlan plan = plan_warp(file, a, m);
    Scratch scratch;
    const fs::path warped = scratch.dir() / "warped.wav";
    if (!stretch_stream(*rubberband, file, 0, plan, scratch, warped)) {
        say("    The file is left untouched.");
        return EXIT_SOME_FAILED;
    }

    // For example, "song.mp3" turned into FLAC is encoded as "song.warp-tmp.flac", renamed to
    // "song.flac", and then "song.mp3" is removed.
    const fs::path target = file.parent_path() / (file.stem().string() + ext);
    const fs::path temp = file.parent_path() / (file.stem().string() + ".warp-tmp" + ext);
    std::vector<std::string> encode = {tools::FFMPEG(), "-nostdin", "-y", "-v", "error"};
    encode.insert(encode.end(), {"-i", warped.string(), "-i", file.string()});
    // The sound from the warp; tags and cover from the original.
    encode.insert(encode.end(), {"-map", "0:a", "-map", "1:v?", "-map_metadata", "1", "-c:v",
                                 "copy", "-disposition:v", "attached_pic"});
    // This lookup cannot throw, because ext is either a key of KEPT_FORMATS or ".flac", which is
    // one.
    const auto& codec = KEPT_FORMATS.at(ext);
    encode.insert(encode.end(), codec.begin(), codec.end());
    encode.push_back(temp.string());
    if (!run_ok(encode, "encoding")) {
        std::error_code ec;
        // The half-written temporary file is removed with its errors ignored, so the folder keeps
        // only the original.
        fs::remove(temp, ec);
        say("    The file is left untouched.");
        return EXIT_SOME_FAILED;
    }
    fs::rename(temp, target);
    if (target != file) fs::remove(file);

    // The grid is reported at the folded BPM, while the audio was stretched to the unfolded whole
    // BPM.
    const nlohmann::json grid = {{"bpm", gridan::fold_into_range(plan.target_bpm, args.range)},
                                 {"first_beat_sec", round_half_even(plan.first_beat_sec, 4)}};
    say("GRID\t" + name + "\t" + grid.dump());
    // RESULT names the new path, which differs from the input when the format changed.
    say("RESULT\t" + name + "\t" + target.string());
    return EXIT_DONE;
}

}  // namespace korvel_grid
