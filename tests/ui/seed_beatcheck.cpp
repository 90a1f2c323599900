// Puts a set folder into the Mixxx library of HOME for the beat-check page test: one playlist
// named after the folder, each file with an exact constant grid and four hot cues.
//
// Usage: seed_beatcheck SET_DIR FILE:BPM:FIRST_BEAT:CUE_OFFSET_BEATS …

#include <iostream>
#include <string>
#include <vector>

#include "djcore/beats/beats.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/common/numbers.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"

namespace mx = djcore::mixxxdb;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: seed_beatcheck SET_DIR FILE:BPM:FIRST_BEAT:CUE_OFFSET_BEATS …\n";
        return 64;
    }
    const std::filesystem::path set_dir = argv[1];
    if (!mx::add_to_mixxx(set_dir, std::nullopt, djcore::print_log)) return 1;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::string> f;
        std::string track_arg = argv[i];
        for (std::size_t at; (at = track_arg.find(':')) != std::string::npos;
             track_arg.erase(0, at + 1))
            f.push_back(track_arg.substr(0, at));
        f.push_back(track_arg);
        if (f.size() != 4) return 64;
        const auto path = set_dir / f[0];
        const double bpm = *djcore::parse_double(f[1]);
        const double first = *djcore::parse_double(f[2]);
        const double offset = *djcore::parse_double(f[3]);
        if (!mx::write_constant_grid(path, bpm, first, djcore::print_log)) return 1;
        mx::with_mixxx_write([&](djcore::sqlite::Connection& db) {
            std::vector<mx::CueRow> cues;
            for (int k = 0; k < 4; ++k) {
                const double at = first + (4.0 * k + offset) * 60.0 / bpm;
                cues.push_back({djcore::beats::CUE_HOTCUE,
                                static_cast<std::int64_t>(at * 44100) * 2, 0, k, "", 0xFF0000});
            }
            mx::replace_hot_cues_and_loops(db, *mx::track_id_at(db, mx::location_text(path)), cues);
        });
    }
    return 0;
}
