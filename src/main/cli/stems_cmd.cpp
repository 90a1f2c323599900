// korvel stemfile mux|club|info, korvel stems, korvel samples

#include <fmt/format.h>

#include <iostream>

#include "cli/cli.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/process/process.hpp"
#include "djcore/stems/club.hpp"
#include "djcore/stems/mp4_boxes.hpp"
#include "djcore/stems/samples.hpp"
#include "djcore/stems/separate.hpp"
#include "djcore/stems/stem_container.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;
namespace stems = djcore::stems;

// Bound by CLI11 to the three "stemfile" subcommands; static storage keeps the bindings valid.
struct StemfileArgs {
    std::vector<std::string> mux;  // master, drums, bass, other, vocals, out
    // Only a label written into the stem atom, "external" when --splitter is not given.
    std::string splitter = "external";
    // `stem` and `out` belong to "club", `info` to "info".
    std::string stem, out, info;
    // Empty means the configured ffmpeg is used.
    std::string ffmpeg;
};

// Options of "stems" (folder or playlists) and of "samples" (folder and chosen stem files).
struct StemsArgs {
    std::string folder;
    std::vector<std::string> playlists;
    bool club = false;
    std::string samples_folder;
    std::vector<std::string> samples_stems;
};

// Runs `body`, printing an error to standard error; the exit code says whether it worked.
int guarded(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

// Throws when the path is not a regular file, which guarded reports as exit 1.
void print_info(const fs::path& file) {
    if (!fs::is_regular_file(file)) {
        throw std::runtime_error("Not found: " + file.string() + " — give an existing stem file.");
    }
    // Asks ffprobe for each stream's index, codec, sample rate, channels and default flag, one
    // compact line per stream without key prefixes.
    const auto r = djcore::process::_run(
        {djcore::tools::FFPROBE(), "-v", "error", "-show_entries",
         "stream=index,codec_name,sample_rate,channels:stream_disposition=default", "-of",
         "compact=p=0", file.string()});
    std::cout << r.out;
    // An absent stem atom prints "(no stem atom)" instead of the atom's text.
    const auto atom = stems::read_stem_atom(file);
    std::cout << (atom ? *atom : std::string("(no stem atom)")) << '\n';
}

}  // namespace

void register_stems(CLI::App& app, Context& ctx) {
    static StemfileArgs f;
    static StemsArgs s;

    auto* stemfile = app.add_subcommand("stemfile", "Make, edit or inspect one stem file.");
    // "stemfile" alone is rejected; one of mux, club or info must follow.
    stemfile->require_subcommand(1);
    auto* mux = stemfile->add_subcommand(
        "mux", "Mux master, drums, bass, other and vocals (any audio) into OUT.stem.mp4.");
    // expected(6) demands exactly six paths: the master first, then drums, bass, other and vocals,
    // then the output.
    mux->add_option("FILES", f.mux, "MASTER DRUMS BASS OTHER VOCALS OUT")->expected(6)->required();
    mux->add_option("--splitter", f.splitter, "What made the stems (kept in the stem atom)");
    mux->callback([&ctx] {
        ctx.exit_code = guarded([] {
            // The braced list takes the four stems in the order drums, bass, other, vocals,
            // matching FILES positions 1 to 4.
            stems::StemSources src{f.mux[0], {f.mux[1], f.mux[2], f.mux[3], f.mux[4]}};
            stems::mux_stem_file(src, f.mux[5], f.splitter, djcore::tools::FFMPEG());
        });
    });
    auto* club = stemfile->add_subcommand("club", "Make the club edit of a stem file.");
    club->add_option("STEM", f.stem)->required();
    club->add_option("OUT", f.out)->required();
    club->add_option("--ffmpeg", f.ffmpeg, "The ffmpeg to decode and encode with");
    club->callback([&ctx] {
        ctx.exit_code = guarded([] {
            // An empty --ffmpeg falls back to the configured ffmpeg.
            stems::groove_edit(f.stem, f.out,
                               f.ffmpeg.empty() ? djcore::tools::FFMPEG() : f.ffmpeg);
        });
    });
    auto* info = stemfile->add_subcommand("info", "Print the streams and the stem atom's JSON.");
    info->add_option("FILE", f.info)->required();
    info->callback([&ctx] { ctx.exit_code = guarded([] { print_info(f.info); }); });

    auto* split = app.add_subcommand(
        "stems",
        "Make stem files of a set folder's tracks, or of Mixxx playlists (close Mixxx "
        "first).");
    split->add_option("FOLDER", s.folder, "A set folder");
    split->add_option("--playlist", s.playlists, "Mixxx playlists instead of a folder");
    split->add_flag("--club", s.club, "Also make club edits of the new stem files");
    split->callback([&ctx] {
        // True when both are given or neither is; exactly one source is accepted, otherwise exit
        // 2.
        if (s.folder.empty() == s.playlists.empty()) {
            std::cerr << "Give either a set folder or --playlist NAME.\n";
            ctx.exit_code = 2;
            return;
        }
        stems::SplitOptions options;
        // The separation preset comes from the stored settings.
        options.preset = Settings().stem_preset();
        int made = 0;
        if (!s.folder.empty()) {
            // A relative folder is resolved against the current directory and normalised.
            const fs::path folder = fs::absolute(s.folder).lexically_normal();
            if (!fs::is_directory(folder)) {
                std::cerr << "Not found: " << s.folder << " — give an existing set folder.\n";
                ctx.exit_code = 1;
                return;
            }
            // Only new stem files count toward `made`; club edits are not counted.
            made = stems::split_stems_dir(folder, options, djcore::print_log, nullptr);
            if (s.club) stems::make_club_dir(folder, std::nullopt, djcore::print_log, nullptr);
        }
        for (const auto& name : s.playlists) {
            // Counts add up over all playlists, so one playlist yielding stems is enough for exit
            // 0.
            made += stems::split_stems_playlist(name, options, djcore::print_log, nullptr);
            if (s.club) stems::make_club_playlist(name, djcore::print_log, nullptr);
        }
        // Exit 0 only when at least one stem file was made.
        ctx.exit_code = made > 0 ? 0 : 1;
    });

    auto* samples =
        app.add_subcommand("samples",
                           "Cut riffs, vocal phrases and shouts from a set's stem files into its "
                           "\"samples\" folder.");
    samples->add_option("FOLDER", s.samples_folder, "A set folder with a \"stems\" folder")
        ->required();
    samples->add_option("STEMS", s.samples_stems, "Only these stem files of the set");
    samples->callback([&ctx] {
        const fs::path folder = fs::absolute(s.samples_folder).lexically_normal();
        if (!fs::is_directory(folder)) {
            std::cerr << "Not found: " << s.samples_folder << " — give an existing set folder.\n";
            ctx.exit_code = 1;
            return;
        }
        int made = 0;
        if (s.samples_stems.empty()) {
            // With no STEMS named, the whole set's stems are cut.
            made = stems::make_samples_dir(folder, std::nullopt, djcore::print_log, nullptr);
        } else {
            std::vector<fs::path> files;
            for (const auto& name : s.samples_stems) {
                const fs::path p = name;
                // A relative name is looked up in the set's "stems" folder, e.g. "a.stem.mp4"
                // becomes <folder>/stems/a.stem.mp4; an absolute path is used as given.
                files.push_back(p.is_absolute() ? p : folder / "stems" / p);
            }
            made = stems::make_samples_selection(files, std::nullopt, djcore::print_log, nullptr);
        }
        // Exit 0 only when at least one sample was cut.
        ctx.exit_code = made > 0 ? 0 : 1;
    });
}

}  // namespace korvel::cli
