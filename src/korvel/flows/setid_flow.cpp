// Identifying a mix as a job: phases as status lines, each recognised fragment as an event.

#include <fmt/format.h>

#include <cmath>

#include "djcore/download/library_index.hpp"
#include "djcore/setid/analyse.hpp"
#include "djcore/setid/set_times.hpp"
#include "djcore/setidlib/library_store.hpp"
#include "djcore/tools/files.hpp"
#include "korvel/flows/flows.hpp"

namespace korvel {

namespace {

// Audio files anywhere under the folders, in path order.
std::vector<std::filesystem::path> audio_under(const Flows::Paths& folders) {
    std::vector<std::filesystem::path> files;
    for (const auto& folder : folders) {
        std::error_code ec;
        // A folder that cannot be opened, or an error mid-walk, ends only that folder's scan; the
        // files found so far are kept.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) &&
                djcore::tools::has_audio_ext_any_case(it->path().filename().string()))
                files.push_back(it->path());
        }
    }
    // Sorting gives one path order across all folders, whatever order the directory walk returned.
    std::sort(files.begin(), files.end());
    return files;
}

// Any phase other than "fetch" and "scan" gets the fine-scan label.
const char* phase_label(const std::string& phase) {
    if (phase == "fetch") return "Mix ophalen";
    if (phase == "scan") return "Herkennen";
    return "Onbekende stukken fijner scannen";
}

}  // namespace

void Flows::work_setid(const std::string& source, const SetidOptions& options,
                       IdentifiedSet& into) {
    try {
        _status("Mix ophalen…");
        std::string last_phase;
        const auto progress = [&](const std::string& phase, double fraction,
                                  std::optional<double> remaining) {
            // The job's phase is set only when it changes; progress and status update on every
            // call.
            if (phase != last_phase) {
                job_.phase(phase_label(phase));
                last_phase = phase;
            }
            // The fraction is scaled to thousandths: 0.4567 becomes 457 of 1000.
            job_.progress(static_cast<int>(std::lround(fraction * 1000)), 1000);
            const std::string eta = djcore::setid::fmt_eta(remaining);
            // An empty estimate leaves just the ellipsis.
            _status(std::string(phase_label(phase)) + (eta.empty() ? "…" : "… " + eta));
        };
        const auto on_hit = [this](const djcore::setid::HitRecord& hit) {
            // Only successful hits become events; failed fragments are not reported.
            if (hit.ok) job_.event("setid_hit", hit_json(hit));
        };
        djcore::setid::AnalyseOptions o{.thorough = options.thorough,
                                        .recognizer = options.recognizer};
        if (options.cookies) o.cookies_browser = "chrome";
        auto result = djcore::setid::analyse_set(source, log_fn(), o, progress, on_hit);
        // The recognizer is stored with the result, so a later refine scans with the same one.
        into.set(std::move(result.info), std::move(result.items), options.recognizer);
        _done("setid");
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_setid_refine(std::size_t index, IdentifiedSet& set) {
    try {
        const auto info = set.info();
        // Refining needs an earlier `work_setid` on this set; otherwise the job fails with this
        // message.
        if (!info) throw std::runtime_error("Identify a mix first.");
        const auto gap = set.unknown_item(index);
        _status("Onbekend stuk harder scannen…");
        const auto found = djcore::setid::refine_gap(
            info->audio, info->duration, gap, log_fn(),
            djcore::setid::fine_scan_options(set.recognizer(), djcore::setid::HARD_GAP_VARIANTS));
        // The found items take the place of the unknown stretch at `index`.
        set.replace(index, gap, found);
        _done("setid");
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_setid_index(const Paths& folders) {
    try {
        std::vector<std::filesystem::path> files;
        if (folders.empty()) {
            // Without folders, the base folder's existing track index supplies one file per key,
            // sorted to match `audio_under`'s path order.
            for (const auto& [key, file] :
                 djcore::download::existing_track_index(s_.text("base_dir")))
                files.push_back(file);
            std::sort(files.begin(), files.end());
        } else {
            files = audio_under(folders);
        }
        log(fmt::format("Bibliotheek indexeren: {} bestanden.", files.size()));
        _status("Vingerafdrukken maken…");
        const auto db = djcore::setidlib::SETID_LIBRARY_DB();
        const auto s =
            djcore::setidlib::update_library_index(files, db, log_fn(), _prog("Vingerafdrukken"));
        // The total is read from the database after the update, so it counts tracks indexed in
        // earlier runs too.
        const int total = djcore::setidlib::library_size(db);
        log(
            fmt::format("{} nieuw of gewijzigd, {} ongewijzigd, {} verdwenen, {} onleesbaar — "
                        "{} nummers in de index.",
                        s.added, s.unchanged, s.dropped, s.failed, total));
        // An empty index ends with no result instead of the database path.
        if (total == 0) {
            log("De index is leeg: geen audio gevonden om te herkennen.");
            _done(nullptr);
            return;
        }
        _done(db.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

}  // namespace korvel
