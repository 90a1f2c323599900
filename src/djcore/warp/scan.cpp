// The drift scan of one file: the guard's verdict without any change.

#include "djcore/warp/analyzer_run.hpp"
#include "djcore/warp/warp.hpp"

namespace djcore::warp {

std::optional<DriftPayload> warp_evaluate_one(const std::filesystem::path& path, TempoRange range,
                                              const LogFn& log) {
    std::optional<DriftPayload> result;
    run_warp_command(
        {"--dry-run", "--bpm-range", std::to_string(range.low), std::to_string(range.high),
         path.string()},
        log,
        [&](const TaggedLine& t) {
            if (t.kind != "EVAL") return;
            const auto j = nlohmann::ordered_json::parse(t.value, nullptr, false);
            if (j.is_object()) result = payload_from_json(j);
        },
        /*quiet=*/true);
    return result;
}

}  // namespace djcore::warp
