// club_master: masters downloads for the club, non-destructively (into "mastered/").

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "djcore/mastering/club_master.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/tools/files.hpp"

namespace fs = std::filesystem;
using namespace djcore::mastering;

namespace {

// The bundled ffmpeg under program_dir/dj-app/bin wins when it is a regular, executable file;
// otherwise the program is searched for on PATH.
std::optional<std::string> find_ffmpeg(const fs::path& program_dir) {
    // If program_path gave nothing, program_dir is empty and this path is relative to the working
    // directory.
    const fs::path bundled = program_dir / "dj-app" / "bin" / "ffmpeg";
    if (::access(bundled.c_str(), X_OK) == 0 && fs::is_regular_file(bundled))
        return bundled.string();
    return djcore::process::find_program("ffmpeg");
}

// Lowercases the file name and tests each AUDIO_EXT entry as a suffix, so only entries written in
// lower case match case-insensitively.
bool has_master_ending(const fs::path& p) {
    std::string name = p.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(AUDIO_EXT.begin(), AUDIO_EXT.end(), [&](std::string_view ext) {
        // The size test comes first: it keeps the compare offset inside the name when the name is
        // shorter than the extension.
        return name.size() >= ext.size() &&
               name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    });
}

// Folders are read one level deep and only files with a master ending are taken, sorted per
// folder. Files named directly are taken whatever their ending. Arguments keep their order,
// duplicates are kept, and missing ones are reported and skipped.
std::vector<fs::path> gather(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    for (const auto& arg : args) {
        const fs::path p = djcore::platform::expand_home(arg);
        std::error_code ec;
        // The error_code overloads turn filesystem errors into "not a folder" or "does not exist"
        // instead of exceptions.
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(p, ec)) {
                if (!e.is_directory() && has_master_ending(e.path())) found.push_back(e.path());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(p, ec)) {
            files.push_back(p);
        } else {
            std::cout << "  ! skipped (does not exist): " << arg << "\n";
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Club-master een set downloads."};
    std::vector<std::string> inputs;
    MasterSettings s;
    // Both corner defaults start marked whole. The loop after parsing clears the mark for each of
    // these options given on the command line.
    s.bass_freq = {80, true};
    s.treble_freq = {9500, true};
    std::string out_dir;
    bool inplace = false;
    app.add_option("inputs", inputs, "Folders and/or audio files")->required();
    auto* bass = app.add_option("--bass", s.bass.value,
                                "Low-shelf gain in dB; 0 switches it off (default 4.0)");
    auto* bass_freq =
        app.add_option("--bass-freq", s.bass_freq.value, "Low-shelf corner in Hz (default 80)");
    auto* treble = app.add_option("--treble", s.treble.value,
                                  "High-shelf gain in dB; 0 switches it off (default 4.0)");
    auto* treble_freq = app.add_option("--treble-freq", s.treble_freq.value,
                                       "High-shelf corner in Hz (default 9500)");
    app.add_flag("--virtualbass", s.virtualbass, "Psychoacoustic sub-bass for small speakers");
    app.add_flag("--comp", s.comp, "Light glue compression, for dynamic sources only");
    app.add_flag("--loudnorm", s.loudnorm, "EBU R 128 normalisation instead of the peak limiter");
    app.add_option("--loud", s.loud.value,
                   "Normalisation target in LUFS (default -12.0; club about -9)");
    app.add_option("--tp", s.tp.value, "Peak ceiling / true-peak target in dB (default -1.0)");
    // The bitrate is still handed on to master_one for each file.
    app.add_option("--bitrate", s.bitrate, "Accepted for compatibility; the output is always FLAC");
    app.add_option("--out", out_dir, "Output folder (default: 'mastered' beside each file)");
    app.add_flag("--inplace", inplace, "Write the FLAC master beside the source instead");
    // On a parse error or a help request, CLI11_PARSE returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // Options given on the command line are real numbers, like the engine's own settings.
    for (auto [opt, num] : {std::pair{bass, &s.bass},
                            {bass_freq, &s.bass_freq},
                            {treble, &s.treble},
                            {treble_freq, &s.treble_freq}}) {
        // count() is above zero only when the option appeared on the command line; defaults keep
        // their mark.
        if (opt->count() > 0) num->whole = false;
    }

    // This error code lets the existence checks and the folder creation below fail without
    // throwing.
    std::error_code ec;
    const fs::path program_dir =
        djcore::platform::program_path().value_or(fs::path()).parent_path();
    const auto ffmpeg = find_ffmpeg(program_dir);
    if (!ffmpeg) {
        std::cout << "ffmpeg not found (not in dj-app/bin and not in PATH).\n";
        return 1;
    }
    // The filter is built once from the settings and reused for every track.
    const std::string filter = build_filter(s);
    const auto files = gather(inputs);
    if (files.empty()) {
        std::cout << "No audio files found.\n";
        return 1;
    }
    std::cout << "ffmpeg : " << *ffmpeg << "\nfilter : " << filter << "\ntracks : " << files.size()
              << "\n\n";
    int ok = 0, failed = 0;
    const std::size_t n = files.size();
    // Every destination chosen in this run is recorded here. In the output-folder branch this is
    // the only thing distinct_path avoids, so "a/x.mp3" and "b/x.wav" with one --out do not both
    // become x.flac.
    std::set<fs::path> written;
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& src = files[i];
        // The master always gets a .flac name, for example "Song.mp3" becomes "Song.flac".
        const fs::path name = src.stem().string() + ".flac";
        fs::path dest;
        if (inplace) {
            // Beside the sources, a file of that name is the user's own: never replaced.
            dest = djcore::tools::distinct_path(src.parent_path() / name, [&](const fs::path& p) {
                // The source itself is not counted as taken, so a source "Song.flac" maps onto its
                // own name.
                return p != src && fs::exists(p, ec);
            });
        } else {
            // The output folder holds earlier masters, which a new run replaces; only two
            // sources of this run never share one.
            const fs::path dir = out_dir.empty() ? src.parent_path() / "mastered"
                                                 : djcore::platform::expand_home(out_dir);
            // The folder is created per file, because without --out each source has its own
            // "mastered" folder.
            fs::create_directories(dir, ec);
            dest = djcore::tools::distinct_path(
                dir / name, [&](const fs::path& p) { return written.count(p) > 0; });
        }
        written.insert(dest);
        // master_one reports failure through an optional error text; an empty one means the track
        // was mastered.
        const auto error = master_one(*ffmpeg, src, dest, filter, s.bitrate).error;
        if (error) {
            ++failed;
            std::cout << "[" << i + 1 << "/" << n << "] FAILED   " << src.filename().string()
                      << "  (" << *error << ")\n";
        } else {
            ++ok;
            std::cout << "[" << i + 1 << "/" << n << "] OK       " << src.filename().string()
                      << "\n";
        }
    }
    std::cout << "\nDone: " << ok << " ok, " << failed << " failed.\n";
    // The run exits 1 if even one track failed.
    if (failed > 0) {
        std::cout << failed << " of " << n
                  << " file(s) could not be mastered — see FAILED above.\n";
        return 1;
    }
    return 0;
}
