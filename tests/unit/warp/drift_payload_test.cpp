// Drift labels, comment blocks, octave hints and which stored payloads still count.

#include <gtest/gtest.h>

#include "djcore/warp/drift_payload.hpp"

namespace {

using djcore::warp::DriftPayload;
using OrderedJson = nlohmann::ordered_json;

// drift_block picks its text by payload state. A warp-true scan shows wobble and drift. Warp false
// without wobble shows drift only. A warped payload shows its remaining wobble above a cutoff that
// lies between 24.9 and 31 ms, and the constant-tempo text below it.
TEST(DriftBlock, FollowsTheFirstMatchingRow) {
    struct Case {
        DriftPayload p;
        std::optional<std::string> block;
    };
    // The expected texts show 0.25 as 0.2, 3.25 as 3.2, 1.05 as 1.1, 37.4 as 37, 52.5 as 52 and
    // 36.5 as 36. The last row, warp true with no drift and 20 ms wobble, yields no block.
    const Case cases[] = {
        {{.drift_pct = 0.25, .wobble_rms_ms = 37.4, .warp = true},
         "⟲ wiebel 37ms · drift 0.2% (strak te trekken)"},
        {{.drift_pct = 0.4, .warp = false, .reason = "al strak genoeg"}, "⟲ drift 0.4% (strak)"},
        {{.drift_pct = 3.25, .wobble_rms_ms = 52.5, .warp = false, .reason = "te onregelmatig"},
         "⟲ wiebel 52ms · drift 3.2% (niet strak te trekken)"},
        {{.drift_pct = 0.0, .wobble_rms_ms = 31, .warped = true},
         "⟲ strakgetrokken, maar rest-wiebel 31ms"},
        {{.drift_pct = 0.0, .wobble_rms_ms = 12, .warped = true},
         "⟲ strakgetrokken (constant tempo)"},
        // Just under the limit stays "constant" although it prints as 25.
        {{.wobble_rms_ms = 24.9, .warped = true}, "⟲ strakgetrokken (constant tempo)"},
        {{.wobble_rms_ms = 20, .warp = true}, std::nullopt},
    };
    for (const auto& c : cases) {
        // On failure, payload_text prints the payload as JSON to name the row.
        EXPECT_EQ(djcore::warp::drift_block(c.p), c.block) << payload_text(c.p);
    }
    EXPECT_EQ(djcore::warp::drift_label({.wobble_rms_ms = 36.5}), "wiebel 36ms");
    EXPECT_EQ(djcore::warp::drift_label({.drift_pct = 1.05}), "drift 1.1%");
}

TEST(DriftOctaveHint, NamesOnlyAnotherMetricalLevel) {
    struct Case {
        double grid, fresh;
        std::optional<std::string> hint;
    };
    // The hint follows the ratio fresh / grid. 174 / 87 = 2, 120 / 90 ≈ 1.33 and 60.4 / 120 ≈ 0.5
    // give hints, with the tempo shown rounded. 90 / 87 ≈ 1.034 and 112 / 100 = 1.12 give none. A
    // zero on either side also gives none.
    const Case cases[] = {
        {87, 174, "grid octave? analyzer says 174"},
        {87, 90, std::nullopt},  // 3.4 %: the same tempo
        {90, 120, "grid octave? analyzer says 120"},
        {120, 60.4, "grid octave? analyzer says 60"},
        {100, 112, std::nullopt},  // 1.12 is no simple ratio
        {0, 120, std::nullopt},
        {120, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(djcore::warp::drift_octave_hint(c.grid, c.fresh), c.hint)
            << c.grid << " / " << c.fresh;
    }
}

TEST(DriftPayload, KeepsTheKnownFieldsInOrderAndJudgesCurrency) {
    const OrderedJson eval = OrderedJson::parse(
        R"({"warp":true,"reason":"drift","drift_pct":1.5,"wobble_rms_ms":null,"p95_stretch":2,)"
        R"("bpm":"fast","n_beats":40})");
    const DriftPayload p = djcore::warp::payload_from_json(eval);
    // Of seven input keys, only drift_pct, warp and reason survive. They come out in that order,
    // not in input order, and the null wobble and the string bpm are dropped.
    EXPECT_EQ(payload_text(p), R"({"drift_pct":1.5,"warp":true,"reason":"drift"})");
    // Scanned before the wobble was measured: scan again.
    EXPECT_FALSE(djcore::warp::is_current(p));
    // A measured wobble makes a payload current even without warp or reason.
    EXPECT_TRUE(djcore::warp::is_current({.drift_pct = 0.3, .wobble_rms_ms = 4}));
    const DriftPayload locked = djcore::warp::tempo_locked_payload();
    // The locked payload counts as current with no wobble value at all.
    EXPECT_TRUE(djcore::warp::is_current(locked));
    EXPECT_EQ(payload_text(locked),
              R"({"drift_pct":0.0,"warp":false,"reason":"strakgetrokken","warped":true})");
    // Writing the locked payload to text and parsing it back gives an equal payload, warped flag
    // included.
    EXPECT_EQ(djcore::warp::payload_from_json(OrderedJson::parse(payload_text(locked))), locked);
}

}  // namespace
