// sampler: cuts riffs, vocal phrases and shouts out of stem files.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"
#include "djcore/sampler/sampler.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace fs = std::filesystem;

namespace {

// This status is returned both for bad arguments and for a missing path.
constexpr int EXIT_USAGE = 64;

constexpr const char* USAGE =
    "sampler — cut usable samples out of stem files (.stem.mp4): two-bar riffs from the other\n"
    "stem, vocal phrases and short shouts from the vocals; the drums give tempo and phase.\n"
    "Streams: 0 master, 1 drums, 2 bass, 3 other, 4 vocals.\n"
    "\n"
    "usage: sampler <file.stem.mp4 | folder> [--bpm N] [--key 8A] [--out DIR]\n";

struct Args {
    std::optional<std::string> path;
    std::optional<int> bpm;
    std::optional<std::string> key;
    std::optional<fs::path> out;
};

// "--name value" or "--name=value"; nothing when argv[i] is not that option.
std::optional<std::string> option(const std::string& name, int argc, char** argv, int& i) {
    // For example, "--bpm=120" gives "120", and "--bpm 120" also gives "120" and moves i past the
    // value, so the loop in parse does not read it again.
    const std::string arg = argv[i];
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
    if (arg != name) return std::nullopt;
    // An option given as the last argument without a value is a usage error.
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    return std::string(argv[++i]);
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        // A value that is not an integer makes std::stoi throw, which main reports as a usage
        // error.
        if (auto v = option("--bpm", argc, argv, i)) {
            a.bpm = std::stoi(*v);
        } else if (auto k = option("--key", argc, argv, i)) {
            a.key = *k;
        } else if (auto o = option("--out", argc, argv, i)) {
            a.out = fs::path(*o);
        } else if (std::string(argv[i]).rfind("--", 0) == 0) {
            throw std::invalid_argument(std::string("unknown option ") + argv[i]);
        } else {
            // Any argument not starting with "--" is taken as the path; when there are several,
            // the last one is kept.
            a.path = argv[i];
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    try {
        args = parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "sampler: " << e.what() << "\n\n" << USAGE;
        return EXIT_USAGE;
    }
    if (!args.path) {
        std::cout << USAGE;
        return EXIT_USAGE;
    }
    std::error_code ec;
    // exists() is called with an error code, so a path that cannot be checked counts as missing
    // instead of throwing.
    if (!fs::exists(*args.path, ec)) {
        std::cerr << "sampler: " << *args.path
                  << " does not exist — give a .stem.mp4 file or a folder of them.\n";
        return 1;
    }
    // The result is 0 once sample_dir returns, whatever the folder held; an exception from it is
    // not caught here.
    djcore::sampler::sample_dir(*args.path, args.out, args.bpm, args.key, std::nullopt,
                                djcore::tools::FFMPEG(), djcore::print_log, nullptr);
    return 0;
}
