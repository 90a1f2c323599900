#pragma once
// A folder of the user's own music (a copy of a rekordbox stick, say) becomes analysed copies
// and a "rekordbox.xml" beside them, without Mixxx. Only the copies are ever changed: never the
// source folder, never Mixxx's database.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/mixxxdb/export_records.hpp"

namespace djcore::enrich {

inline constexpr const char* ANALYSIS_FILE = ".rb_analyze.json";
inline constexpr const char* XML_FILE = "rekordbox.xml";

struct EnrichOptions {
    // Default: the sibling "{source name} - rekordbox".
    std::optional<std::filesystem::path> output;
    bool do_master = true;
    bool do_warp = true;
    beatgrid::TempoRange range{70, 140};
    int n_hotcues = 4;
    int n_loops = 4;
    // Default: the output folder's name.
    std::optional<std::string> playlist;
};

// The batch tempo lock, keeping the source format. The caller supplies it because the lock
// lives with the grid analyzer; without `available` (or when it says no) the step is a
// logged skip.
struct TempoLock {
    std::function<bool()> available;
    std::function<void(const std::filesystem::path& folder, const LogFn& log,
                       const ProgressFn& progress)>
        run;
};

// The path of the written "rekordbox.xml", or nothing (with the reason logged). Copy errors
// are thrown: a half-made copy must not pass for a finished run.
std::optional<std::filesystem::path> enrich_folder_for_rekordbox(
    const std::filesystem::path& source, const EnrichOptions& options, const LogFn& log,
    const ProgressFn& progress = {}, const TempoLock& tempo_lock = {});

// The output folder when none is given: "{name} - rekordbox" beside the source, the name taken
// after dropping trailing separators ("library - rekordbox" for a folder without one).
std::filesystem::path default_output_folder(const std::filesystem::path& source);

// Runs the analyzer's "rekordbox" command over `folder` into `out`; true on exit status 0.
// Progress follows its "[n] name" lines out of `total`.
bool _run_analyzer_json(const std::filesystem::path& folder, const std::filesystem::path& out,
                        const EnrichOptions& options, int total, const LogFn& log,
                        const ProgressFn& progress);

// The export records of an analysis file's text; artist and title come from each copy's tags.
// Throws on text that is not such an analysis.
std::vector<mixxxdb::ExportTrack> records_from_analysis(const std::string& json_text);

struct ArtistTitle {
    std::string artist;
    std::string title;
    bool operator==(const ArtistTitle&) const = default;
};
// "124 - 8A - Artist X - Track Y.mp3" → {"Artist X", "Track Y"}; "Track Y.mp3" → {"", "Track Y"}.
ArtistTitle _title_artist_from_name(const std::filesystem::path& file);

}  // namespace djcore::enrich
