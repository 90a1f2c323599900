// The Dizovaro Zed journal's bytes, its statistics and the file fingerprint.

#include <gtest/gtest.h>

#include <fstream>

#include "djcore/process/process.hpp"
#include "korvel/beatcheck/journal.hpp"
#include "korvel/beatcheck/session_track.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Pins the exact text: ", " and ": " as separators; ts, app and kind first, then the given keys in
// order; 120.0 keeps its ".0"; nullptr becomes null; UTF-8 bytes are written raw, not escaped.
TEST(Journal, LineByteForByte) {
    EXPECT_EQ(korvel::journal_line("2026-12-17T01:02:03", "verify",
                                   {{"track", "ab12"},
                                    {"ext", ".mp3"},
                                    {"duration", 201.5},
                                    {"bpm_before", 120.0},
                                    {"first_beat_before", nullptr},
                                    {"shift_beats", -0.25},
                                    {"warp_reason", "Caf\xC3\xA9"}}),
              "{\"ts\": \"2026-12-17T01:02:03\", \"app\": \"2.0.0\", \"kind\": \"verify\", "
              "\"track\": \"ab12\", \"ext\": \".mp3\", \"duration\": 201.5, \"bpm_before\": 120.0, "
              "\"first_beat_before\": null, \"shift_beats\": -0.25, \"warp_reason\": "
              "\"Caf\xC3\xA9\"}\n");
}

class JournalFiles : public korvel_test::TempHomeTest {};

// Only "verify" lines count, including one whose track is null; the "unverify" line does not lower
// the count, so the result is 2.
TEST_F(JournalFiles, StatisticsCountVerifyLines) {
    EXPECT_EQ(korvel::lab_stats(), (Json{{"verified", 0}}));
    korvel::lab_record("verify", {{"track", nullptr}});
    korvel::lab_record("unverify", {{"track", nullptr}});
    korvel::lab_record("verify", {{"track", "x"}});
    EXPECT_EQ(korvel::lab_stats(), (Json{{"verified", 2}}));
}

// The hashed bytes are the decimal size, then the first 1 MiB, then the last 64 KiB, but only past
// 1,048,576 + 65,536 = 1,114,112 bytes. The three sizes test empty, exactly at the limit and one
// byte over.
TEST_F(JournalFiles, FingerprintMatchesSha1sumAroundTheTailLimit) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1'114'112}, std::size_t{1'114'113}}) {
        const fs::path f = home() / ("f" + std::to_string(size));
        std::string bytes(size, '\0');
        // A fixed formula, so the head and the tail of the file hold different bytes.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
        std::ofstream(f, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        // What the fingerprint hashes, built with shell tools from the file.
        const fs::path expected = home() / "expected";
        std::string script = "printf %s " + std::to_string(size) + " > '" + expected.string() +
                             "'; head -c 1048576 '" + f.string() + "' >> '" + expected.string() +
                             "'";
        // Mirrors the limit: the tail is appended only when the size is above 1,114,112.
        if (size > 1'114'112)
            script += "; tail -c 65536 '" + f.string() + "' >> '" + expected.string() + "'";
        ASSERT_EQ(djcore::process::_run({"sh", "-c", script}).returncode, 0);
        // sha1sum prints 40 hex digits and then the file name; only the digits are compared.
        const auto sum = djcore::process::_run({"sha1sum", expected.string()}).out.substr(0, 40);
        EXPECT_EQ(korvel::track_id(f), sum) << size;
    }
    // A missing file gives no fingerprint rather than a hash of the empty input.
    EXPECT_FALSE(korvel::track_id(home() / "none"));
}

// Wobble is shown in whole milliseconds (37.4 gives 37, 12.5 gives 12) and drift with one decimal
// (0.25 gives 0.2). Without drift there is no label, even when wobble is known.
TEST(DriftLabel, Table) {
    EXPECT_EQ(korvel::drift_label(0.25, 37.4), "wobble 37ms · drift 0.2%");
    EXPECT_EQ(korvel::drift_label(0.4, std::nullopt), "drift 0.4%");
    EXPECT_EQ(korvel::drift_label(1.0, 12.5), "wobble 12ms · drift 1.0%");
    EXPECT_FALSE(korvel::drift_label(std::nullopt, 30.0));
}

}  // namespace
