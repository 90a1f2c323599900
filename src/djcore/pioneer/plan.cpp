/*
 * Builds the export plan: each named playlist is read through the read callback, or from the Mixxx
 * library when there is none, and each track is given a destination numbered by its position. A
 * source that appears more than once in any playlist is rendered by one job, and its later
 * destinations become copies of that job's first destination. Tracks whose source cannot be found
 * are listed as missing and get no destination.
 */
#include <fmt/format.h>

#include <algorithm>

#include "djcore/pioneer/usb_export.hpp"

namespace djcore::pioneer {

namespace fs = std::filesystem;

Plan plan_usb_export(const std::vector<std::string>& names, const fs::path& usb, const LogFn& log,
                     const ReadPlaylist& read) {
    Plan plan;
    plan.music = usb / "Music";
    for (const auto& name : names) {
        auto tracks = read ? read(name, log) : mixxxdb::_read_set_for_export(name, log);
        const fs::path folder = plan.music / fat_name(name);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto& t = tracks[i];
            const Source src = resolve_source(t.location);
            if (!src.path) {
                plan.missing.emplace_back(name, t.location);
                continue;
            }
            // The number is the position in the playlist, so a missing track leaves a gap: the
            // second track "Song" becomes "002 - Song.mp3" even when the first is missing.
            const fs::path dest =
                folder / fmt::format("{:03d} - {}.mp3", i + 1, fat_name(src.base));
            plan.dest_map[t.location] = dest;
            // Linear search over all jobs in the plan, so sources are shared across playlists too.
            const auto job =
                std::find_if(plan.jobs.begin(), plan.jobs.end(),
                             [&](const RenderJob& j) { return j.source == *src.path; });
            if (job != plan.jobs.end()) {
                plan.copies.emplace_back(job->dest, dest);
            } else {
                plan.jobs.push_back({*src.path, *src.mode, dest});
            }
        }
        plan.playlists.emplace_back(name, std::move(tracks));
    }
    return plan;
}

}  // namespace djcore::pioneer
