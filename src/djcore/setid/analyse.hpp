#pragma once
// The whole identification of a mix: fetch, scan, merge, scan the unknown stretches again,
// fill from the written tracklist.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/setid/set_records.hpp"
#include "djcore/setid/set_scan.hpp"

namespace djcore::setid {

// The finer scan of unknown stretches, with tempo-corrected and filtered variants.
ScanOptions fine_scan_options(const std::string& recognizer = RECOGNIZER_SHAZAM,
                              const char* variants = GAP_VARIANTS);

// Every unknown item of at least MIN_GAP replaced by what `scan` (step, window, variants)
// found inside it. Progress: (fraction of all gap seconds, remaining seconds or nothing).
std::vector<Item> refine_gaps(const std::filesystem::path& audio, double duration,
                              const std::vector<Item>& items, const LogFn& log,
                              const ScanOptions& scan = fine_scan_options(),
                              const FractionFn& progress = nullptr, const HitFn& on_hit = nullptr);

// One gap scanned harder (also ±10 % tempo): the items found inside it.
std::vector<Item> refine_gap(const std::filesystem::path& audio, double duration, const Item& gap,
                             const LogFn& log,
                             const ScanOptions& scan = fine_scan_options(RECOGNIZER_SHAZAM,
                                                                         HARD_GAP_VARIANTS));

// Items clipped to the gap; unknown slivers at its edges dropped, the rest marked refined.
std::vector<Item> _fit_in_gap(const std::vector<Item>& items, const Item& gap);

struct AnalyseOptions {
    std::optional<std::string> cookies_browser;
    double step = DEFAULT_STEP;
    double window = DEFAULT_WINDOW;
    bool thorough = true;
    std::string recognizer = RECOGNIZER_SHAZAM;
};

struct IdentifiedItems {
    SetInfo info;
    std::vector<Item> items;
};

// Receives (phase "fetch" / "scan" / "refine", fraction, remaining seconds or nothing).
using PhaseProgressFn = std::function<void(const std::string&, double, std::optional<double>)>;

IdentifiedItems analyse_set(const std::string& source, const LogFn& log,
                            const AnalyseOptions& options = {},
                            const PhaseProgressFn& progress = nullptr,
                            const HitFn& on_hit = nullptr);

}  // namespace djcore::setid
