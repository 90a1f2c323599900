#include "djcore/pioneerdb/backup.hpp"

#include <fmt/format.h>

#include "djcore/common/clock.hpp"
#include "djcore/common/error.hpp"

namespace djcore::pioneerdb {

namespace fs = std::filesystem;

fs::path move_to_backup(const fs::path& file, std::string_view why, const LogFn& log) {
    const std::string stamp = local_time_text("%Y%m%d-%H%M%S");
    fs::path target = file;
    target += ".unreadable-" + stamp;
    for (int n = 2; fs::exists(target); ++n) {
        target = file;
        target += fmt::format(".unreadable-{}-{}", stamp, n);
    }
    std::error_code ec;
    fs::rename(file, target, ec);
    if (ec) {
        throw Error(ErrorKind::Failed,
                    fmt::format("{} cannot be read ({}) and could not be moved aside ({}); "
                                "nothing was written over it. Free the stick or copy the file "
                                "off it, then try again.",
                                file.string(), why, ec.message()));
    }
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        fs::path from = file;
        from += side;
        fs::path to = target;
        to += side;
        if (fs::exists(from, ec)) fs::rename(from, to, ec);
    }
    if (log) {
        log(fmt::format("  {} is unreadable ({}); kept as {}, a new one is written",
                        file.filename().string(), why, target.filename().string()));
    }
    return target;
}

}  // namespace djcore::pioneerdb
