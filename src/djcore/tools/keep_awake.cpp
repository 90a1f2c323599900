/*
 * Runs the platform keep-awake command as a discarded-output child process for as long as a
 * KeepAwake lives.
 */
#include "djcore/tools/keep_awake.hpp"

#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"

namespace djcore::tools {

KeepAwake::KeepAwake() {
    const auto argv = platform::keep_awake_command();
    // When there is no command, or the spawn fails, child_ stays null and active() reports false.
    if (argv.empty()) return;
    try {
        process::SpawnOptions opts;
        opts.out = process::Output::Discard;
        opts.err = process::Output::Discard;
        child_ = std::make_unique<process::ChildProcess>(process::ChildProcess::spawn(argv, opts));
    } catch (const std::exception&) {
        child_.reset();
    }
}

KeepAwake::~KeepAwake() {
    if (!child_) return;
    child_->terminate();
    // Waiting after terminate reaps the child before the guard goes away.
    child_->wait();
}

}  // namespace djcore::tools
