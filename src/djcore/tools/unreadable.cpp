#include "djcore/tools/unreadable.hpp"

#include <algorithm>
#include <numeric>

#include "djcore/common/ordered_pool.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

std::vector<std::string> set_aside_unreadable(const fs::path& folder, const LogFn& log,
                                              const AudioCheck& check) {
    std::vector<std::string> moved;
    const fs::path aside = folder / NOT_AUDIO_DIR;
    const auto files = _audio_files(folder);
    const auto verdict = [&](std::size_t i) {
        return check ? check(files[i]) : _audio_verdict(files[i]);
    };
    const auto set_aside = [&](std::size_t i, AudioVerdict& v) {
        if (v != AudioVerdict::NotAudio) return;
        const fs::path& file = files[i];
        const std::string name = file.filename().string();
        std::error_code ec;
        fs::create_directories(aside, ec);
        const fs::path dest = distinct_path(aside / name, [](const fs::path& p) {
            std::error_code exists_ec;
            return fs::exists(p, exists_ec);
        });
        fs::rename(file, dest, ec);
        if (ec) {
            log("Cannot read " + name + " as audio, and it could not be moved aside (" +
                ec.message() + ") — remove it from the set folder yourself.");
            return;
        }
        log("Cannot read " + name + " as audio — left out of the set.");
        moved.push_back(name);
    };
    // Nothing is shown per track here, so the longest tracks may start first: the two cores
    // then finish the check together instead of one waiting on the last long decode.
    std::vector<double> lengths;
    for (const auto& file : files) lengths.push_back(_media_length(file).value_or(0.0));
    std::vector<std::size_t> longest_first(files.size());
    std::iota(longest_first.begin(), longest_first.end(), std::size_t{0});
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    for_each_in_order<AudioVerdict>(files.size(), track_workers(), verdict, set_aside,
                                    longest_first);
    return moved;
}

}  // namespace djcore::tools
