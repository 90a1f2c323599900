// The stick database builder adding 100 tracks, whose analysis files are already on the stick,
// to a real user's export of 3886 tracks: the editor's appends, the playlist, the atomic write
// and the encrypted library database for all 3986 tracks. No waveform is computed.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"
#include "korvel/settings/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneerdb;

// Builds a scratch stick under the temp directory: 100 placeholder audio files, the DAT, EXT and
// 2EX analysis files for each at the path stickwrite::anlz_slot gives, and a Request that puts all
// 100 export tracks into one "Bench" playlist and maps each track's location to its file on the
// stick. reset writes the big export.pdb back and deletes exportLibrary.db, so every timed write
// starts from the same 3886-track database. The destructor removes the whole tree.
struct Stick {
    fs::path root = fs::temp_directory_path() / fmt::format("korvel-bench-stick-{}", ::getpid());
    std::string original;
    stickwrite::Request request;

    Stick() {
        original =
            djcore::read_file(std::string(KORVEL_SOURCE_DIR) +
                              "/../shared/fixtures/pioneer/rekordcrate/pdb/num_rows/export.pdb");
        std::vector<djcore::mixxxdb::ExportTrack> tracks;
        for (int i = 1; i <= 100; ++i) {
            // rel begins with a slash, so it is joined as rel.substr(1); joining an absolute path
            // with operator/ would replace root instead of going below it.
            const std::string rel = fmt::format("/Music/Bench/{:03d} - Track {}.mp3", i, i);
            djcore::write_file_atomic(root / rel.substr(1), "audio");
            const fs::path dat = root / stickwrite::anlz_slot(root, rel).substr(1);
            fs::path ext = dat, ex2 = dat;
            ext.replace_extension("EXT");
            ex2.replace_extension("2EX");
            // The analysis payloads are zero-filled strings of fixed sizes, so no waveform is
            // computed.
            djcore::write_file_atomic(dat, anlz::write_dat(rel, {}, {}, std::string(400, '\0'),
                                                           std::string(100, '\0'), 1));
            djcore::write_file_atomic(ext,
                                      anlz::write_ext(rel, {}, "", {}, std::string(7200, '\0')));
            djcore::write_file_atomic(ex2, anlz::write_2ex(rel, "", std::string(3600, '\0'), {}));
            djcore::mixxxdb::ExportTrack t;
            t.location = fmt::format("/mixxx/{}.flac", i);
            t.title = fmt::format("Track {}", i);
            t.artist = fmt::format("Artist {}", i % 17);
            t.bpm = 124;
            t.duration = 300;
            tracks.push_back(t);
            // This maps each track's location to the file already on the stick, so write_database
            // reuses it.
            request.dest_map[t.location] = root / rel.substr(1);
        }
        request.usb = root;
        request.playlists = {{"Bench", tracks}};
        request.onelibrary_key = korvel::DEFAULTS()["onelibrary_key"].get<std::string>();
    }
    ~Stick() { fs::remove_all(root); }

    void reset() {
        djcore::write_file_atomic(root / "PIONEER/rekordbox/export.pdb", original);
        fs::remove(root / "PIONEER/rekordbox/exportLibrary.db");
    }
};

void BM_WriteDatabase100ReusedOnBigExport(benchmark::State& state) {
    Stick stick;
    for (auto _ : state) {
        // The restore of export.pdb is kept out of the timing so that only write_database is
        // measured.
        state.PauseTiming();
        stick.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(stickwrite::write_database(stick.request));
    }
}
BENCHMARK(BM_WriteDatabase100ReusedOnBigExport)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
