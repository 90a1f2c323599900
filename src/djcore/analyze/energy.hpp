#pragma once
// A relative energy score inside one set (loudness, tempo, loudness range), the set order by
// tempo then energy, and the star / energy ratings in the tags.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::analyze {

inline constexpr double E_W_LOUD = 0.55;
inline constexpr double E_W_BPM = 0.30;
inline constexpr double E_W_LRA = 0.15;

struct EnergyRecord {
    int energy = 1;  // 1..10
    int stars = 1;   // 1..5
    double loud = 0;
    std::optional<double> lra;
    std::optional<int> bpm;
};
using Energies = std::map<std::string, EnergyRecord>;  // by file name

Energies analyze_energy(const std::filesystem::path& folder, const LogFn& log,
                        const ProgressFn& progress = {},
                        const std::vector<std::filesystem::path>& extra_files = {});

// The pure scoring half: per file name (loudness, loudness range, BPM), in file order.
struct EnergyInput {
    std::string name;
    std::optional<double> loud;
    std::optional<double> lra;
    std::optional<int> bpm;
};
Energies score_energy(const std::vector<EnergyInput>& inputs);

struct EnergyOrderOptions {
    std::string curve = "build";  // the energy curve; only "build" exists so far
    double band = 5;              // a tempo jump above this many BPM is reported
    std::string set_name = "set";
    std::optional<Energies> energies;                // measured here when absent
    std::vector<std::filesystem::path> extra_files;  // tracks of other folders (duplicates)
    std::map<std::string, double> bpm_overrides;     // by file name
};

// Writes "<set_name>.m3u8" in tempo order (energy rising within a tempo); its name, or nothing
// when fewer than two tracks could be placed.
std::optional<std::string> energy_order(const std::filesystem::path& folder,
                                        const EnergyOrderOptions& options = {},
                                        const LogFn& log = print_log,
                                        const ProgressFn& progress = {});

int write_energy_ratings(const std::filesystem::path& folder,
                         const std::optional<Energies>& energies, const LogFn& log,
                         const ProgressFn& progress = {});

}  // namespace djcore::analyze
