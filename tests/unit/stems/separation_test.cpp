// The separation's contract with its workers, through a stand-in environment: a bin/python
// script that records its arguments and behaves as the test asks.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "djcore/process/active_procs.hpp"
#include "djcore/stems/presets.hpp"
#include "djcore/stems/separate.hpp"
#include "djcore/stems/stem_envs.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/core/stems_module.hpp"
#include "support/temp_home.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

namespace fs = std::filesystem;
namespace stems = djcore::stems;
using korvel_test::ScopedEnv;
using korvel_test::write_script;
using korvel_test::write_text;

// The stand-in interpreter: $1 is the worker script. MODE picks what the worker does.
// clang-format off
constexpr const char* STANDIN_PYTHON = R"SH(
echo "$@" >> "$RECORD"
case "$(basename "$1")" in
uvr_worker.py)
  case "$UVR_MODE" in
    ok) printf 'RIFF' > "$3/vocals.wav"; echo "loading model"; echo "VOCALS=$3/vocals.wav" ;;
    hang) sleep 30 ;;
    *) echo "model crashed" >&2; exit 1 ;;
  esac ;;
stem_worker.py)
  case "$MODE" in
    ok) echo "separating"; head -c 200000 /dev/zero > "$3" ;;
    fail) head -c 50000 /dev/zero > "$3"; echo first >&2; printf '%0300d\n' 7 >&2; exit 1 ;;
    hang) (sleep 30; echo late) & echo $! > "$GRANDCHILD"; head -c 150000 /dev/zero > "$3"; sleep 30 ;;
  esac ;;
esac
)SH";
// clang-format on

class Separation : public korvel_test::TempHomeTest {
  protected:
    // RECORD is the file that the interpreter script appends its arguments to, and GRANDCHILD is
    // where hang mode writes the pid of the background process it starts.
    Separation()
        : res_env_("KORVEL_RESOURCE_DIR", res_.path().string()),
          record_env_("RECORD", (res_.path() / "record.txt").string()),
          grand_env_("GRANDCHILD", (res_.path() / "grandchild.pid").string()) {
        // Both environments get the same script, which switches on the name of the worker it is
        // handed.
        for (const char* env : {".stems-venv", ".uvr-venv"}) {
            write_script(res_.path() / env / "bin" / "python", STANDIN_PYTHON);
        }
        for (const char* w : {"stem_worker.py", "uvr_worker.py"}) {
            // Empty worker files: the script never runs them and only looks at their names.
            write_text(res_.path() / "workers" / w, "");
        }
        // The stem file has to keep the full input name, prefix included (see stem_path).
        audio_ = set_.path() / "124 - 9A - Artist - Title.mp3";
        korvel_test::make_sine(audio_, 440, 0.5);
    }
    // Each recorded line is the worker's path followed by its arguments; everything up to and
    // including ".py " is cut off, so "/r/workers/stem_worker.py a b" becomes "a b".
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::istringstream in(korvel_test::read_text(res_.path() / "record.txt"));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line.substr(line.find(".py ") + 4));
        }
        return out;
    }
    // The timeout is in seconds; the log shows it in whole minutes, so 1.0 prints as 0 min.
    std::optional<fs::path> split(const std::optional<std::string>& preset, double timeout = 60) {
        stems::SplitOptions o;
        o.preset = preset;
        o.device = "cpu";
        o.timeout = timeout;
        return stems::split_one_stem(audio_, std::nullopt, o,
                                     [this](const std::string& l) { log_ += l + "\n"; });
    }
    // The path split_one_stem returns and the stem worker is told to write.
    fs::path stem_path() const {
        return set_.path() / "stems" / "124 - 9A - Artist - Title.stem.mp4";
    }

    korvel_test::TempDir res_, set_;
    ScopedEnv res_env_, record_env_, grand_env_;
    fs::path audio_;
    std::string log_;
};

// Each preset must turn into exactly the expected worker calls, in order: no preset gives plain
// htdemucs_ft, while an unknown key falls back to a hybrid preset, so it makes a UVR call and then
// a Demucs call with --vocals.
TEST_F(Separation, PresetsDecideTheWorkersArguments) {
    ScopedEnv mode("MODE", "ok");
    ScopedEnv uvr("UVR_MODE", "ok");
    const std::string a = audio_.string();
    const std::string out = stem_path().string();
    struct Case {
        std::optional<std::string> preset;
        std::vector<std::string> expected;
    };
    const std::string uvr_call_start = a + " ";
    const std::vector<Case> cases = {
        {std::nullopt, {a + " " + out + " --model htdemucs_ft --device cpu"}},
        {"demucs_fast",
         {a + " " + out + " --model htdemucs --device cpu --shifts 0 --overlap 0.1"}},
        {"demucs_ft", {a + " " + out + " --model htdemucs_ft --device cpu"}},
        {"no_such_preset",
         {"UVR model_bs_roformer_ep_317_sdr_12.9755.ckpt",
          a + " " + out + " --model htdemucs_ft --device cpu --vocals "}},
    };
    for (const auto& c : cases) {
        // Both files are cleared each round: the record, so calls() sees only this split, and the
        // stem file, since the 200000 bytes written in ok mode would otherwise hit the reuse
        // check.
        fs::remove(res_.path() / "record.txt");
        fs::remove(stem_path());
        ASSERT_EQ(split(c.preset), stem_path()) << log_;
        const auto got = calls();
        ASSERT_EQ(got.size(), c.expected.size()) << c.preset.value_or("none");
        for (std::size_t i = 0; i < got.size(); ++i) {
            // A UVR call is matched only by its model name, because its other arguments include a
            // working folder that is not known in advance.
            if (c.expected[i].starts_with("UVR ")) {
                EXPECT_NE(got[i].find(c.expected[i].substr(4)), std::string::npos) << got[i];
            } else if (c.expected[i].ends_with("--vocals ")) {
                EXPECT_TRUE(got[i].starts_with(c.expected[i])) << got[i];
                EXPECT_TRUE(got[i].ends_with("/vocals.wav")) << got[i];
            } else {
                EXPECT_EQ(got[i], c.expected[i]);
            }
        }
    }
    // Worker stdout reaches the log indented by two spaces, from both the stem and the UVR
    // workers.
    EXPECT_NE(log_.find("  separating"), std::string::npos);
    EXPECT_NE(log_.find("  loading model"), std::string::npos);
}

// The reuse limit is checked on size: a 50000-byte leftover is made again (one call), while a
// 200001-byte file is returned with no new call, so the count stays at 1 because the record is not
// cleared in between.
TEST_F(Separation, OnlyAStemFileAboveTheSizeLimitIsReused) {
    ScopedEnv mode("MODE", "ok");
    fs::create_directories(stem_path().parent_path());
    write_text(stem_path(), std::string(50000, 'x'));
    EXPECT_EQ(split("demucs_ft"), stem_path());
    EXPECT_EQ(calls().size(), 1u) << "a 50000-byte leftover is made again";
    write_text(stem_path(), std::string(200001, 'x'));
    EXPECT_EQ(split("demucs_ft"), stem_path());
    EXPECT_EQ(calls().size(), 1u) << "a made file is returned at once";
}

// In fail mode the worker writes 50000 bytes, prints "first" and then a 300-character line to
// stderr, and exits 1.
TEST_F(Separation, FailureLogsTheReasonCutAndRemovesTheLeftover) {
    ScopedEnv mode("MODE", "fail");
    EXPECT_FALSE(split("demucs_ft"));
    // Only the last stderr line is logged, cut to its first 200 characters, which are all zeros;
    // the partial file must then be removed.
    EXPECT_NE(log_.find("  stem splitting failed: " + std::string(200, '0').substr(0, 200) + "\n"),
              std::string::npos)
        << log_;
    EXPECT_FALSE(fs::exists(stem_path()));
}

// Two ways UVR can go wrong, both of which must leave Demucs running on its own.
TEST_F(Separation, UvrFailureAndTimeOutFallBackToDemucsVocals) {
    ScopedEnv mode("MODE", "ok");
    {
        ScopedEnv uvr("UVR_MODE", "fail");
        EXPECT_EQ(split("hybrid_kim"), stem_path());
        EXPECT_NE(log_.find("  UVR vocals failed; falling back to Demucs vocals."),
                  std::string::npos);
        // After the fallback the Demucs call carries no --vocals argument.
        EXPECT_EQ(calls().back().find("--vocals"), std::string::npos);
    }
    fs::remove(stem_path());
    ScopedEnv uvr("UVR_MODE", "hang");
    // In hang mode UVR sleeps 30 s; with a 0.5 s timeout the call gives up, returns nothing and
    // logs the limit in whole minutes, 0.
    const auto vocals = stems::separate_uvr_vocals(
        audio_, "Kim_Vocal_2.onnx", res_.path() / "uvr",
        [this](const std::string& l) { log_ += l + "\n"; },
        /*timeout=*/0.5);
    EXPECT_FALSE(vocals);
    EXPECT_NE(log_.find("  UVR skipped: longer than 0 min."), std::string::npos) << log_;
}

bool alive(pid_t pid) {
    // Signal 0 sends nothing; kill then only reports whether the pid can still be signalled.
    return ::kill(pid, 0) == 0;
}

// In hang mode the worker writes 150000 bytes, starts a background sleeper and then sleeps itself;
// after the 1 s timeout the partial file must be gone and the sleeper killed with the rest of the
// tree.
TEST_F(Separation, TimeOutKillsTheWholeTreeAndLeavesNoFile) {
    ScopedEnv mode("MODE", "hang");
    EXPECT_FALSE(split("demucs_ft", 1.0));
    EXPECT_NE(log_.find("  skipped: longer than 0 min (very long track or demucs problem)."),
              std::string::npos)
        << log_;
    EXPECT_FALSE(fs::exists(stem_path()));
    const pid_t grandchild = std::stoi(korvel_test::read_text(res_.path() / "grandchild.pid"));
    // The kill may land after split returns, so the check polls for up to 100 times 20 ms, 2 s.
    for (int i = 0; i < 100 && alive(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(grandchild));
}

TEST_F(Separation, StopKillsTheWorkerMidSeparation) {
    ScopedEnv mode("MODE", "hang");
    // Waits up to 200 times 10 ms for the worker to register as an active process, then cancels
    // every active process.
    std::thread stopper([] {
        for (int i = 0; i < 200 && djcore::process::active_proc_count() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        djcore::process::cancel_active_procs();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(split("demucs_ft"));
    stopper.join();
    // Called after join, so the stopper thread can no longer cancel anything.
    djcore::process::allow_active_procs();
    // Under 10 s, well short of the worker's 30 s sleep, which shows the cancel ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(stem_path()));
}

TEST_F(Separation, WithoutTheEnvironmentTheBuiltInSplitterMakesTheStemFile) {
    // Without .stems-venv the ML path is unavailable, and even a hybrid preset must produce a real
    // stem file through the built-in splitter.
    fs::remove_all(res_.path() / ".stems-venv");
    EXPECT_FALSE(stems::stems_available());
    EXPECT_EQ(stems::model_note({}), stems::DSP_MODEL_NOTE);
    ASSERT_EQ(split("hybrid_roformer"), stem_path()) << log_;
    EXPECT_GT(fs::file_size(stem_path()), 1000u);
}

TEST_F(Separation, FailedEnvironmentBuildLeavesNoFolder) {
    // A Python whose venv works but whose pip fails.
    const fs::path fake = res_.path() / "python3";
    // The script mimics a python whose -m venv creates bin/python as a copy of itself, while any
    // other call, such as pip, fails.
    write_script(fake, R"SH(
if [ "$1" = "-m" ] && [ "$2" = "venv" ]; then mkdir -p "$3/bin"; cp "$0" "$3/bin/python"; exit 0; fi
echo "no network" >&2; exit 1
)SH");
    const fs::path target = home() / "env";
    std::string log;
    // The install step fails, so no interpreter is returned, the step's message is logged and the
    // half-built target folder is removed.
    const auto python = djcore::tools::_build_venv(target, fake.string(),
                                                   {{{"demucs"}, "Installing demucs failed."}},
                                                   [&](const std::string& l) { log += l + "\n"; });
    EXPECT_FALSE(python);
    EXPECT_NE(log.find("Installing demucs failed."), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
}

TEST(StemPresets, TableOrderAndUnknownKey) {
    const auto labels = stems::stem_preset_labels();
    // Five presets, with the default first; an unknown key resolves to hybrid_roformer.
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels.front().first, stems::DEFAULT_STEM_PRESET);
    EXPECT_STREQ(stems::stem_preset("nonsense").key, "hybrid_roformer");
    EXPECT_TRUE(stems::stem_preset("hybrid_mdx23c").hybrid());
    EXPECT_FALSE(stems::stem_preset("demucs_fast").hybrid());
}

}  // namespace

namespace {

// Asks for packs in order; "stems" and "uvr" become environments when `install` is on.
struct StandInPacks {
    // When false, every pack request fails and nothing is created.
    bool install = true;
    std::vector<std::string> asked;
    // The returned function captures this, so the StandInPacks object has to outlive it.
    stems::InstallPackFn fn() {
        return [this](const std::string& pack, const djcore::LogFn&) {
            asked.push_back(pack);
            if (!install) return false;
            // Only the environment packs create a bin/python under the runtime envs folder, and it
            // is an empty script; model packs just report success.
            if (pack == "stems" || pack == "uvr")
                write_script(djcore::tools::RUNTIME_DIR() / "envs" / pack / "bin" / "python", "");
            return true;
        };
    }
};

}  // namespace

TEST_F(Separation, PacksComeBeforeTheirModelsAndACheckoutEnvironmentNeedsNone) {
    const auto quiet = [](const std::string&) {};
    StandInPacks packs;
    // The checkout's environments (the fixture's stand-ins) win: no pack is asked for.
    EXPECT_EQ(stems::ensure_stems_env(quiet, packs.fn()), res_.path() / ".stems-venv/bin/python");
    EXPECT_TRUE(packs.asked.empty());

    fs::remove_all(res_.path() / ".stems-venv");
    fs::remove_all(res_.path() / ".uvr-venv");
    const fs::path envs = djcore::tools::RUNTIME_DIR() / "envs";
    EXPECT_EQ(stems::ensure_stems_env(quiet, packs.fn()), envs / "stems/bin/python");
    EXPECT_EQ(stems::ensure_uvr_env(quiet, packs.fn()), envs / "uvr/bin/python");
    // Each environment's pack is requested before its models, with the stems pair ahead of the uvr
    // pair.
    EXPECT_EQ(packs.asked,
              (std::vector<std::string>{"stems", "models-demucs", "uvr", "models-uvr"}));
    // Once the pack is there only its models are asked for again (they may be missing).
    packs.asked.clear();
    // With the environment now present, only its models are requested again.
    EXPECT_EQ(stems::ensure_stems_env(quiet, packs.fn()), envs / "stems/bin/python");
    EXPECT_EQ(packs.asked, (std::vector<std::string>{"models-demucs"}));
}

// The app's splitter asks for the same packs as the engine's, but without a pack it settles for
// the built-in splitter and says so.
TEST_F(Separation, TheAppsSplitterAsksForTheStemsPackAndItsModels) {
    fs::remove_all(res_.path() / ".stems-venv");
    StandInPacks packs;
    packs.install = false;
    // The splitter is built with the pack installer, which here installs nothing.
    const auto splitter = korvel::make_stem_splitter(packs.fn());
    std::string log;
    const auto keep = [&log](const std::string& l) { log += l + "\n"; };
    // ensure_env still succeeds because the built-in splitter can be used; no models are requested
    // without the pack, and the log carries the DSP note.
    EXPECT_TRUE(splitter->ensure_env(keep));
    EXPECT_EQ(packs.asked, (std::vector<std::string>{"stems"}));
    EXPECT_NE(log.find(stems::DSP_MODEL_NOTE), std::string::npos) << log;

    packs.install = true;
    packs.asked.clear();
    log.clear();
    // "stems" is requested again since the first round installed nothing; once it is in place its
    // models follow and the DSP note is gone.
    EXPECT_TRUE(splitter->ensure_env(keep));
    EXPECT_EQ(packs.asked, (std::vector<std::string>{"stems", "models-demucs"}));
    EXPECT_EQ(log.find(stems::DSP_MODEL_NOTE), std::string::npos) << log;
}
