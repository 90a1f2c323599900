/*
 * Builds a fixture in a private ".part-PID" folder beside its final name, then renames it into
 * place, so the cache only ever holds finished folders.
 */
#include "support/fixture_cache.hpp"

#include <unistd.h>

#include <system_error>

namespace korvel_test {

namespace fs = std::filesystem;

fs::path cached_fixture(const std::string& name, const std::function<void(const fs::path&)>& make) {
    const fs::path root = fs::path(KORVEL_TEST_BINARY_DIR) / "fixture-cache";
    const fs::path done = root / name;
    if (fs::is_directory(done)) return done;
    // The pid keeps concurrent builders apart, and remove_all clears a leftover from a run with
    // the same pid.
    const fs::path building = root / (name + ".part-" + std::to_string(::getpid()));
    fs::remove_all(building);
    fs::create_directories(building);
    make(building);
    std::error_code ec;
    fs::rename(building, done, ec);
    if (ec) fs::remove_all(building);  // another process finished first: use its copy
    return done;
}

}  // namespace korvel_test
