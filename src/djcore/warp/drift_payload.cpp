#include "djcore/warp/drift_payload.hpp"

#include <fmt/format.h>

#include <cmath>

#include "djcore/common/rounding.hpp"

namespace djcore::warp {

using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr const char* LOCKED_REASON = "strakgetrokken";
constexpr std::string_view STEADY_REASON = "al strak";
constexpr const char* SYMBOL = "\u27F2";

// Within this share of the grid's tempo the fresh estimate is the same tempo.
constexpr double SAME_TEMPO_SHARE = 0.06;
// The metrical levels a fresh estimate may land on, in the order that wins a tie.
constexpr std::array<double, 6> OCTAVE_RATIOS = {1.0 / 2, 2.0 / 3, 3.0 / 4, 4.0 / 3, 3.0 / 2, 2.0};
constexpr double RATIO_SLACK = 0.04;

std::optional<double> number_at(const OrderedJson& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<bool> flag_at(const OrderedJson& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> text_at(const OrderedJson& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string whole_ms(double ms) {
    return std::to_string(round_half_even_int(ms));
}

}  // namespace

DriftPayload tempo_locked_payload() {
    return {.drift_pct = 0.0, .warp = false, .reason = LOCKED_REASON, .warped = true};
}

DriftPayload payload_from_json(const OrderedJson& eval) {
    if (!eval.is_object()) return {};
    return {.drift_pct = number_at(eval, "drift_pct"),
            .wobble_rms_ms = number_at(eval, "wobble_rms_ms"),
            .warp = flag_at(eval, "warp"),
            .reason = text_at(eval, "reason"),
            .bpm = number_at(eval, "bpm"),
            .warped = flag_at(eval, "warped")};
}

OrderedJson payload_json(const DriftPayload& p) {
    OrderedJson j = OrderedJson::object();
    if (p.drift_pct) j["drift_pct"] = *p.drift_pct;
    if (p.wobble_rms_ms) j["wobble_rms_ms"] = *p.wobble_rms_ms;
    if (p.warp) j["warp"] = *p.warp;
    if (p.reason) j["reason"] = *p.reason;
    if (p.bpm) j["bpm"] = *p.bpm;
    if (p.warped) j["warped"] = *p.warped;
    return j;
}

std::string payload_text(const DriftPayload& p) {
    return payload_json(p).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

bool is_tempo_locked(const DriftPayload& p) {
    return p.warped.value_or(false);
}

bool is_current(const DriftPayload& p) {
    return is_tempo_locked(p) || p.wobble_rms_ms.has_value();
}

std::string drift_label(const DriftPayload& p) {
    std::string out;
    if (p.wobble_rms_ms) out = "wiebel " + whole_ms(*p.wobble_rms_ms) + "ms";
    if (p.drift_pct) {
        if (!out.empty()) out += " \u00B7 ";
        out += fmt::format("drift {:.1f}%", *p.drift_pct);
    }
    return out;
}

std::optional<std::string> drift_block(const DriftPayload& p) {
    if (is_tempo_locked(p)) {
        if (p.wobble_rms_ms && *p.wobble_rms_ms >= REST_WOBBLE_MS) {
            return fmt::format("{}, maar rest-wiebel {}ms", LOCKED_MARKER,
                               whole_ms(*p.wobble_rms_ms));
        }
        return std::string(LOCKED_MARKER) + " (constant tempo)";
    }
    if (!p.drift_pct) return std::nullopt;
    const std::string label = drift_label(p);
    if (p.warp.value_or(false)) return fmt::format("{} {} (strak te trekken)", SYMBOL, label);
    if (p.reason && p.reason->find(STEADY_REASON) != std::string::npos) {
        return fmt::format("{} {} (strak)", SYMBOL, label);
    }
    return fmt::format("{} {} (niet strak te trekken)", SYMBOL, label);
}

std::optional<std::string> drift_octave_hint(double grid_bpm, double fresh_bpm) {
    if (grid_bpm == 0.0 || fresh_bpm == 0.0) return std::nullopt;
    if (std::abs(fresh_bpm - grid_bpm) <= SAME_TEMPO_SHARE * grid_bpm) return std::nullopt;
    const double ratio = fresh_bpm / grid_bpm;
    double nearest = OCTAVE_RATIOS[0];
    for (double r : OCTAVE_RATIOS) {
        if (std::abs(ratio - r) < std::abs(ratio - nearest)) nearest = r;
    }
    if (std::abs(ratio - nearest) > RATIO_SLACK) return std::nullopt;
    return "grid octave? analyzer says " + std::to_string(round_half_even_int(fresh_bpm));
}

}  // namespace djcore::warp
