// End to end through the programs, with no ML environment: `korvel stems` makes the stem file
// with the built-in splitter, `korvel stemfile club` edits it, `sampler` and `korvel samples` cut
// samples from it.

#include <gtest/gtest.h>

#include <algorithm>

#include "djcore/process/process.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/stems/mp4_boxes.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using djcore::process::_run;

const std::string BIN = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/";

// 12 s at 124 BPM: kicks and a 55 Hz bass in both channels, a chord on the left only, and a
// centred 440 Hz voice in two-second phrases.
void make_track(const fs::path& path) {
    const std::string beat = "mod(t,60/124)";
    const std::string common = "0.5*sin(2*PI*50*t)*exp(-" + beat + "*40)*lt(" + beat +
                               ",0.15)+0.25*sin(2*PI*55*t)+0.2*sin(2*PI*440*t)*lt(mod(t,3),2)";
    const std::string chord = "+0.08*(sin(2*PI*659.3*t)+sin(2*PI*830.6*t)+sin(2*PI*987.8*t))";
    const auto r = _run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "aevalsrc='" + common + chord + "|" + common + "':s=44100:d=12", "-b:a",
                         "192k", path.string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
}

int streams(const fs::path& f) {
    const auto r = _run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", f.string()});
    return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
}

// Each stream's "sample_rate,start_time" as ffprobe reads them.
std::string stream_timing(const fs::path& f) {
    return _run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,start_time", "-of",
                 "csv=p=0", f.string()})
        .out;
}

class StemsCli : public korvel_test::TempHomeTest {};

TEST_F(StemsCli, StemsClubEditAndSamplesFromOneSet) {
    korvel_test::TempDir set;
    korvel_test::ScopedEnv no_checkout_env("KORVEL_RESOURCE_DIR", set.path().string());
    make_track(set.path() / "124 - 9A - Artist - Title.mp3");

    const auto split = _run({BIN + "korvel", "stems", set.path().string()});
    EXPECT_EQ(split.returncode, 0) << split.out << split.err;
    EXPECT_NE(split.out.find("Stem model: built-in DSP splitter (rough separation"),
              std::string::npos);
    const fs::path stem = set.path() / "stems" / "124 - 9A - Artist - Title.stem.mp4";
    ASSERT_TRUE(fs::exists(stem)) << split.out;
    EXPECT_EQ(streams(stem), 5);
    EXPECT_NE(djcore::stems::read_stem_atom(stem)->find("built-in DSP splitter"),
              std::string::npos);

    const fs::path club = set.path() / "club" / "edit.stem.mp4";
    const auto edit = _run(
        {BIN + "korvel", "stemfile", "club", stem.string(), club.string(), "--ffmpeg", "ffmpeg"});
    ASSERT_EQ(edit.returncode, 0) << edit.err;
    EXPECT_EQ(streams(club), 5);
    EXPECT_EQ(stream_timing(club), stream_timing(stem));
    for (int s : {0, 2}) {
        const auto a = djcore::sampler::decode_stream(stem, s, "ffmpeg");
        const auto b = djcore::sampler::decode_stream(club, s, "ffmpeg");
        EXPECT_NEAR(double(a.size()) / 2, double(b.size()) / 2, 1024) << "stream " << s;
    }
    const auto info = _run({BIN + "korvel", "stemfile", "info", club.string()});
    EXPECT_NE(info.out.find("\"splitter\":\"club edit\""), std::string::npos) << info.out;

    // The set's file now names another tempo: --bpm=124 must win, in the names and in the
    // riffs' lengths (whole bars at 124 BPM).
    fs::rename(set.path() / "124 - 9A - Artist - Title.mp3",
               set.path() / "128 - 9A - Artist - Title.mp3");
    const auto cut = _run({BIN + "sampler", stem.string(), "--bpm=124"});
    EXPECT_EQ(cut.returncode, 0) << cut.err;
    std::vector<std::string> names;
    int riffs = 0;
    for (const auto& e : fs::directory_iterator(set.path() / "samples")) {
        const std::string n = e.path().filename().string();
        names.push_back(n);
        const auto riff = n.find(" - riff ");
        if (riff == std::string::npos) continue;
        ++riffs;
        const int bars = std::stoi(n.substr(riff + 8));
        const double frames = double(fs::file_size(e.path()) - 44) / 4;  // 16-bit stereo
        EXPECT_NEAR(frames, 60.0 / 124 * 44100 * 4 * bars, 1) << n;
    }
    ASSERT_FALSE(names.empty()) << cut.out;
    EXPECT_GT(riffs, 0) << cut.out;
    for (const auto& n : names) EXPECT_NE(n.find("(124 9A).wav"), std::string::npos) << n;
    EXPECT_NE(cut.out.find("Done: "), std::string::npos);

    // `korvel samples` cuts the same from the set folder, or from named stems of it.
    fs::remove_all(set.path() / "samples");
    const auto by_name = _run(
        {BIN + "korvel", "samples", set.path().string(), "124 - 9A - Artist - Title.stem.mp4"});
    EXPECT_EQ(by_name.returncode, 0) << by_name.out << by_name.err;
    EXPECT_NE(by_name.out.find("[1/1] samples: 124 - 9A - Artist - Title.stem.mp4"),
              std::string::npos)
        << by_name.out;
    EXPECT_FALSE(fs::is_empty(set.path() / "samples"));
    korvel_test::TempDir no_stems;
    const auto none = _run({BIN + "korvel", "samples", no_stems.path().string()});
    EXPECT_EQ(none.returncode, 1);
    EXPECT_NE(none.out.find("No stems folder found — make stems first (.stem.mp4)."),
              std::string::npos)
        << none.out;
}

}  // namespace
