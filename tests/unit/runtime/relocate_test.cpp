// An environment built on the maker's machine, relocated onto the runtime's interpreter: the
// configuration names it, the interpreter links point at it, and a script with the maker's
// first line runs through it; files the archive linked from elsewhere are never rewritten.

#include "korvel/runtime/relocate.hpp"

#include <gtest/gtest.h>

#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = korvel::runtime;
using korvel_test::read_text;
using korvel_test::write_script;
using korvel_test::write_text;

TEST(Relocate, PyvenvCfgGetsOneHomeLineAndLosesTheMakersCommand) {
    const std::string maker =
        "home = /Users/maker/python/bin\ninclude-system-site-packages = false\n"
        "version = 3.11.7\nexecutable = /Users/maker/python/bin/python3.11\n"
        "command = /Users/maker/python/bin/python3 -m venv /Users/maker/envs/stems\n"
        "prompt=stems\n";
    EXPECT_EQ(rt::relocated_pyvenv_cfg(maker, "/rt/python/bin"),
              "home = /rt/python/bin\ninclude-system-site-packages = false\n"
              "version = 3.11.7\nprompt=stems\n");
}

TEST(Relocate, ScriptsRunThroughTheRuntimesInterpreterAndOutsideFilesStay) {
    korvel_test::TempDir base;
    const fs::path runtime = base.path() / "runtime";
    const fs::path env = runtime / "envs/stems";
    // The test's python pack: a shell interpreter handing over to the system's Python.
    write_script(runtime / "python/bin/python3", "exec python3 \"$@\"");
    write_text(env / "pyvenv.cfg", "home = /Users/maker/python/bin\nexecutable = /x/python3\n");
    fs::create_directories(env / "bin");
    fs::create_symlink("/Users/maker/python/bin/python3", env / "bin/python");
    write_text(env / "bin/python3.11", "maker's copy");
    const std::string body = "import sys\nprint('hello from', sys.argv[1])\n";
    write_text(env / "bin/hello", "#!/Users/maker/envs/stems/bin/python3\n" + body);
    fs::permissions(env / "bin/hello", fs::perms(0755));
    write_text(env / "bin/tool", "#!/bin/sh\necho tool\n");
    // A script the archive linked from outside the runtime folder.
    write_text(base.path() / "outside", "#!/usr/bin/python3\nprint('outside')\n");
    fs::create_symlink(base.path() / "outside", env / "bin/linked");

    rt::relocate_env(runtime, env);

    EXPECT_EQ(read_text(env / "pyvenv.cfg"), "home = " + (runtime / "python/bin").string() + "\n");
    for (const char* p : {"python", "python3.11"}) {
        EXPECT_EQ(fs::read_symlink(env / "bin" / p), runtime / "python/bin/python3") << p;
    }
    EXPECT_EQ(read_text(env / "bin/hello"), "#!" + (env / "bin/python").string() + "\n" + body);
    const auto run = djcore::process::_run({(env / "bin/hello").string(), "the pack"});
    EXPECT_EQ(run.returncode, 0) << run.err;
    EXPECT_EQ(run.out, "hello from the pack\n");
    EXPECT_EQ(read_text(env / "bin/tool"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(read_text(base.path() / "outside"), "#!/usr/bin/python3\nprint('outside')\n");
}

TEST(Relocate, AConfigurationLinkedFromOutsideIsNotRewritten) {
    korvel_test::TempDir base;
    const fs::path runtime = base.path() / "runtime";
    const fs::path env = runtime / "envs/uvr";
    write_text(base.path() / "theirs.cfg", "home = /theirs\n");
    fs::create_directories(env / "bin");
    fs::create_symlink(base.path() / "theirs.cfg", env / "pyvenv.cfg");
    write_text(env / "bin/python", "maker's copy");
    rt::relocate_env(runtime, env);
    EXPECT_EQ(read_text(base.path() / "theirs.cfg"), "home = /theirs\n");
    EXPECT_FALSE(fs::is_symlink(env / "bin/python"));
}

}  // namespace
