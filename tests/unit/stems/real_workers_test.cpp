// The shipped separation workers run for real, against stand-ins of the demucs and
// audio-separator packages (tests/fixtures/stems/pkgs) on the system's Python: the stem file
// comes out of our own muxer with the vocals the UVR model gave.

#include <gtest/gtest.h>

#include <algorithm>

#include "djcore/process/process.hpp"
#include "djcore/stems/mp4_boxes.hpp"
#include "djcore/stems/separate.hpp"
#include "support/temp_home.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

namespace fs = std::filesystem;
namespace stems = djcore::stems;
using korvel_test::ScopedEnv;

// Root of the source tree, where the real worker scripts and the fixture packages live.
const fs::path SOURCE(KORVEL_SOURCE_DIR);

class RealWorkers : public korvel_test::TempHomeTest {
  protected:
    // Members are initialised in declaration order: res_ and set_ come first, so the environment
    // values and audio_ can already use their paths.
    RealWorkers()
        : res_env_("KORVEL_RESOURCE_DIR", res_.path().string()),
          cli_env_("KORVEL_CLI", std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel"),
          record_env_("STANDIN_RECORD", (res_.path() / "record.txt").string()) {
        // The wrapper puts the fixture packages on PYTHONPATH and execs the system python3 with
        // the same arguments, so the real worker scripts import those packages in place of the
        // installed ones.
        const std::string python = "PYTHONPATH='" +
                                   (SOURCE / "tests/fixtures/stems/pkgs").string() +
                                   "' exec python3 \"$@\"";
        // The Demucs and UVR environments get the same wrapper.
        for (const char* env : {".stems-venv", ".uvr-venv"}) {
            korvel_test::write_script(res_.path() / env / "bin" / "python", python);
        }
        fs::create_directories(res_.path() / "workers");
        // The shipped worker scripts are copied unchanged; only the packages they import differ.
        for (const char* w : {"stem_worker.py", "uvr_worker.py"}) {
            fs::copy_file(SOURCE / "workers" / w, res_.path() / "workers" / w);
        }
        korvel_test::make_sine(audio_, 440, 3);
    }

    // The nullopt second argument means no target folder is given; the result must then land in a
    // stems folder beside the audio. Each log line is appended to log_ for failure messages and
    // checks.
    std::optional<fs::path> split(const std::string& preset) {
        stems::SplitOptions o;
        o.preset = preset;
        o.device = "cpu";
        return stems::split_one_stem(audio_, std::nullopt, o,
                                     [this](const std::string& l) { log_ += l + "\n"; });
    }
    // The packages append one line per call to this file, which STANDIN_RECORD names.
    std::string record() { return korvel_test::read_text(res_.path() / "record.txt"); }

    korvel_test::TempDir res_, set_;
    ScopedEnv res_env_, cli_env_, record_env_;
    fs::path audio_ = set_.path() / "Artist - Title.mp3";
    std::string log_;
};

// ffprobe prints one stream index per line, so the count of newlines is the stream count.
int stream_count(const fs::path& f) {
    const auto r = djcore::process::_run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", f.string()});
    return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
}

TEST_F(RealWorkers, HybridPresetMuxesDemucsStemsWithTheUvrVocals) {
    const auto stem = split("hybrid_kim");
    ASSERT_TRUE(stem) << log_;
    // The stem file is named after the input with .stem.mp4, in a stems folder next to it.
    EXPECT_EQ(*stem, set_.path() / "stems" / "Artist - Title.stem.mp4");
    EXPECT_EQ(stream_count(*stem), 5);
    const auto atom = stems::read_stem_atom(*stem);
    ASSERT_TRUE(atom);
    // The atom's description names both models of the hybrid preset.
    EXPECT_NE(atom->find("demucs htdemucs_ft + UVR vocals"), std::string::npos) << *atom;

    const std::string calls = record();
    EXPECT_NE(calls.find("uvr Kim_Vocal_2.onnx "), std::string::npos) << calls;
    EXPECT_NE(calls.find("demucs -n htdemucs_ft -d cpu -o "), std::string::npos) << calls;
    // UVR has to run before Demucs, since Demucs is given the UVR vocals.
    EXPECT_LT(calls.find("uvr "), calls.find("demucs "));
}

TEST_F(RealWorkers, DemucsFailureIsReportedWithItsExitCodeAndLeavesNoStemFile) {
    // DEMUCS_FAIL makes the fixture demucs exit with code 3, which the log has to report.
    ScopedEnv fail("DEMUCS_FAIL", "1");
    EXPECT_FALSE(split("demucs_fast"));
    EXPECT_NE(log_.find("demucs failed with exit code 3"), std::string::npos) << log_;
    // demucs_fast runs the htdemucs model, not htdemucs_ft.
    EXPECT_NE(record().find("demucs -n htdemucs -d cpu -o "), std::string::npos);
    EXPECT_FALSE(fs::exists(set_.path() / "stems" / "Artist - Title.stem.mp4"));
}

}  // namespace
