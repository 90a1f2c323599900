#pragma once
// One drift measurement as the tempo lock keeps it, and the texts made from it: the label, the
// comment block shown in Mixxx and the tempo octave hint. Pure functions only.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::warp {

// The fields of the analyzer's guard verdict that are kept, all optional; `warped` is set once
// the file has been tempo-locked.
struct DriftPayload {
    std::optional<double> drift_pct;
    std::optional<double> wobble_rms_ms;
    std::optional<bool> warp;
    std::optional<std::string> reason;
    std::optional<double> bpm;
    std::optional<bool> warped;
    bool operator==(const DriftPayload&) const = default;
};

// Wobble (ms) from which a tempo-locked file is reported as still wobbling.
inline constexpr double REST_WOBBLE_MS = 25.0;

// The beginnings that make a comment piece a drift block; a new block replaces any of them.
inline constexpr std::string_view LOCKED_MARKER = "\u27F2 strakgetrokken";
inline constexpr std::array<std::string_view, 3> DRIFT_MARKERS = {"\u27F2 drift", "\u27F2 wiebel",
                                                                  LOCKED_MARKER};

// What the system stores for a file it has tempo-locked.
DriftPayload tempo_locked_payload();

// The kept fields of a guard verdict (or a stored payload): present, not null, of their type.
DriftPayload payload_from_json(const nlohmann::ordered_json& eval);
// The payload in field order, absent fields left out.
nlohmann::ordered_json payload_json(const DriftPayload& p);
// The JSON text of the tag: compact, non-ASCII characters as they are.
std::string payload_text(const DriftPayload& p);

bool is_tempo_locked(const DriftPayload& p);
// Measured with the wobble, or tempo-locked; older results without the wobble are outdated.
bool is_current(const DriftPayload& p);

// "wiebel 37ms · drift 0.2%", each part only when measured.
std::string drift_label(const DriftPayload& p);
// The human-readable comment block; nothing when there is nothing to say.
std::optional<std::string> drift_block(const DriftPayload& p);

// "grid octave? analyzer says 174" when the fresh tempo is another metrical level of the grid's
// tempo; nothing when they agree within 6 %, either is 0 or the ratio is no simple one.
std::optional<std::string> drift_octave_hint(double grid_bpm, double fresh_bpm);

}  // namespace djcore::warp
