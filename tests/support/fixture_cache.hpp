#pragma once
// Generated audio that several test processes need (ctest runs every test in its own process)
// is made once per build tree and then shared.

#include <filesystem>
#include <functional>
#include <string>

namespace korvel_test {

// The folder `name` under the build tree's fixture cache, made by `make` (which fills the
// folder it is given) the first time. Concurrent first callers each build their own copy and
// the first rename wins, so a caller never sees a half-made folder. Change `name` when the
// generator changes.
std::filesystem::path cached_fixture(const std::string& name,
                                     const std::function<void(const std::filesystem::path&)>& make);

}  // namespace korvel_test
