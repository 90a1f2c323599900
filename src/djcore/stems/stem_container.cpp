/*
 * Builds a stem file by running ffmpeg over the master and four stem inputs, then stamping the
 * stem description atom into the result. stem_description turns STEM_PARTS and a fixed mastering
 * block into compact JSON. mux_stem_file builds ffmpeg's arguments (inputs, filter graph, stream
 * maps, codec and disposition flags), writes to a ".mux-part" file beside the target, adds the
 * atom to that file and only then renames it over `out`. Any failure removes the part file and
 * rethrows.
 */
#include "djcore/stems/stem_container.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "djcore/common/error.hpp"
#include "djcore/process/process.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/stems/mp4_boxes.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

// The default nlohmann::json keeps object keys sorted, so the dumped atom lists them
// alphabetically, with no spaces or indentation.
std::string stem_description(const std::string& splitter) {
    nlohmann::json stems = nlohmann::json::array();
    for (const auto& part : STEM_PARTS)
        stems.push_back({{"name", part.name}, {"color", part.color}});
    const nlohmann::json doc = {
        {"version", 1},
        {"stems", stems},
        {"mastering_dsp",
         {{"compressor",
           {{"enabled", false},
            {"ratio", 3},
            {"output_gain", 0.5},
            {"release", 0.3},
            {"attack", 0.003},
            {"input_gain", 0.5},
            {"threshold", 0},
            {"hp_cutoff", 300},
            {"dry_wet", 50}}},
          {"limiter",
           {{"enabled", false}, {"release", 0.05}, {"threshold", 0}, {"ceiling", -0.35}}}}},
        {"splitter", splitter},
    };
    return doc.dump();
}

void mux_stem_file(const StemSources& sources, const fs::path& out, const std::string& splitter,
                   const std::string& ffmpeg) {
    std::vector<std::string> argv = {
        ffmpeg, "-nostdin", "-v", "error", "-y", "-i", sources.master.string()};
    for (const auto& stem : sources.stems) {
        argv.insert(argv.end(), {"-i", stem.string()});
    }
    // Every stem is padded with silence and cut to the master's exact length in samples.
    const std::size_t frames = sources.master_frames
                                   ? *sources.master_frames
                                   : sampler::decoded_frames(sources.master, 0, ffmpeg);
    // The master is only resampled and made stereo, never padded or trimmed: its length is the
    // target the stems are fitted to.
    std::string graph = "[0:a]aresample=44100,aformat=channel_layouts=stereo[s0]";
    // Starts at 1 because input 0 is the master. With frames = 441000 (10 s at 44100 Hz), a 9.8 s
    // stem is padded with silence up to 441000 samples and a 10.3 s stem is cut at sample 441000.
    for (std::size_t i = 1; i <= sources.stems.size(); ++i) {
        graph += fmt::format(
            ";[{0}:a]aresample=44100,aformat=channel_layouts=stereo,apad=whole_len={1},"
            "atrim=end_sample={1}[s{0}]",
            i, frames);
    }
    argv.insert(argv.end(), {"-filter_complex", graph});
    // Maps s0 to sN in input order, so stream 0 is the master and the stems follow in STEM_PARTS
    // order, as the atom describes them.
    for (std::size_t i = 0; i <= sources.stems.size(); ++i) {
        argv.insert(argv.end(), {"-map", fmt::format("[s{}]", i)});
    }
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "256k", "-ar", "44100", "-ac", "2",
                             "-disposition:a:0", "default"});
    // Clears the default flag on every stem stream, leaving the master as the only stream a plain
    // player picks.
    for (std::size_t i = 1; i <= sources.stems.size(); ++i) {
        argv.insert(argv.end(), {fmt::format("-disposition:a:{}", i), "0"});
    }
    // For out "a.stem.mp4" the part is "a.stem.mp4.mux-part" in the same folder, so the rename
    // below stays on one filesystem.
    const fs::path part = fs::path(out.string() + ".mux-part");
    // "-f mp4" is needed because the ".mux-part" extension gives ffmpeg no format to infer.
    argv.insert(argv.end(), {"-f", "mp4", part.string()});

    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    try {
        const auto r = process::_run(argv, {.cancellable = true});
        if (r.returncode != 0) {
            // Trims trailing newlines, then keeps the last line of stderr: "x\ny\n" gives "y";
            // with no newline find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole
            // tail.
            const auto last = r.err.find_last_not_of("\r\n");
            const std::string tail = r.err.substr(0, last == std::string::npos ? 0 : last + 1);
            throw Error(
                ErrorKind::ToolFailed,
                fmt::format("ffmpeg could not make the stem file {} ({}). Check that the "
                            "five inputs are readable audio.",
                            out.filename().string(), tail.substr(tail.find_last_of('\n') + 1)));
        }
        // The atom goes into the part file first, so `out` only ever appears with its description
        // in place.
        write_stem_atom(part, stem_description(splitter));
        fs::rename(part, out);
    } catch (...) {
        // Runs for every exception, cancellation included; the error_code overload keeps the
        // cleanup from throwing over the original error.
        fs::remove(part, ec);
        throw;
    }
}

}  // namespace djcore::stems
