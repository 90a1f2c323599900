/*
 * Tests the helpers that find and prepare a Python interpreter, with small shell scripts acting as
 * interpreters. _python_version parses what the interpreter prints. The two search functions walk
 * a PATH built for the test. _build_venv creates a venv and then runs pip steps in order. Each
 * test gets its own home folder from the fixture.
 */
#include <gtest/gtest.h>

#include "djcore/tools/python_env.hpp"
#include "support/temp_home.hpp"

using namespace djcore::tools;
namespace fs = std::filesystem;

class PythonEnv : public korvel_test::TempHomeTest {};

TEST_F(PythonEnv, VersionIsReadFromTheInterpreterItself) {
    korvel_test::TempDir dir;
    korvel_test::write_script(dir.path() / "py-ok", "echo ' 3.12 '");
    korvel_test::write_script(dir.path() / "py-odd", "echo '3.12.1'");
    korvel_test::write_script(dir.path() / "py-fail", "exit 1");
    // Spaces around the output are tolerated. A three-part version, a non-zero exit or a missing
    // program each give nullopt.
    EXPECT_EQ(_python_version((dir.path() / "py-ok").string()), std::make_pair(3, 12));
    EXPECT_EQ(_python_version((dir.path() / "py-odd").string()), std::nullopt);
    EXPECT_EQ(_python_version((dir.path() / "py-fail").string()), std::nullopt);
    EXPECT_EQ(_python_version((dir.path() / "missing").string()), std::nullopt);
    // Relies on a system python3 at /usr/bin whose major version is 3.
    EXPECT_EQ(_python_version("/usr/bin/python3").value_or(std::make_pair(0, 0)).first, 3);
}

TEST_F(PythonEnv, NewerInterpreterSearchSkipsOnesBelow310) {
    korvel_test::TempDir bin;
    korvel_test::write_script(bin.path() / "python3.13", "echo 3.9");
    korvel_test::write_script(bin.path() / "python3.12", "echo 3.12");
    korvel_test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    // python3.13 prints 3.9, so the 3.10-or-newer search skips it and takes python3.12. The plain
    // search still returns python3.13.
    EXPECT_EQ(_find_python_ge310(), (bin.path() / "python3.12").string());
    EXPECT_EQ(_find_python3(), (bin.path() / "python3.13").string());
}

TEST_F(PythonEnv, BuildVenvRunsEachStepAndStopsAtTheFirstFailure) {
    korvel_test::TempDir dir;
    // A stand-in interpreter: "-m venv DIR" makes DIR/bin/python, which logs each pip call
    // and fails for the package named "broken".
    korvel_test::write_script(dir.path() / "base-python", R"(
target="$3"
mkdir -p "$target/bin"
cat > "$target/bin/python" <<'PY'
#!/bin/sh
shift 3
echo "pip $*"
case "$*" in *broken*) exit 1;; esac
exit 0
PY
chmod 755 "$target/bin/python")");
    std::vector<std::string> log;
    const auto logger = [&](const std::string& l) { log.push_back(l); };
    const fs::path target = dir.path() / "envs/stems";
    // Each step is a package list plus the message logged when that step fails.
    const auto py = _build_venv(target, (dir.path() / "base-python").string(),
                                {{{"numpy"}, "numpy failed"},
                                 {{"broken"}, "Could not install broken."},
                                 {{"never"}, "unreached"}},
                                logger);
    EXPECT_EQ(py, std::nullopt);
    // pip is upgraded first. Then each step logs one line indented by two spaces, and the failing
    // step adds its message. The third step never runs.
    EXPECT_EQ(log, (std::vector<std::string>{"  pip --upgrade pip wheel", "  pip numpy",
                                             "  pip broken", "Could not install broken."}));

    log.clear();
    // A second build into the same target succeeds and returns the venv's bin/python.
    EXPECT_EQ(
        _build_venv(target, (dir.path() / "base-python").string(), {{{"numpy"}, "x"}}, logger),
        target / "bin/python");

    log.clear();
    korvel_test::write_script(dir.path() / "no-venv", "exit 1");
    // When the base interpreter cannot make the venv, no pip step runs and only the venv message
    // is logged.
    EXPECT_EQ(_build_venv(target, (dir.path() / "no-venv").string(), {}, logger), std::nullopt);
    EXPECT_EQ(log, (std::vector<std::string>{"Could not create the venv."}));
}
