// Numbers read from tools, tags and the library never follow the user's locale: the window's
// toolkit switches the C library to it, and a decimal comma must not turn -9.3 into -9.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "djcore/analyze/loudness.hpp"
#include "djcore/common/numbers.hpp"
#include "djcore/download/rank.hpp"
#include "djcore/sqlite/sqlite.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tools/probes.hpp"

namespace {

using djcore::parse_double;
using djcore::parse_int;

// The process-wide C locale, as gtk_init_check leaves it, for one test's lifetime.
class DecimalCommaLocale {
  public:
    DecimalCommaLocale() : ok_(std::setlocale(LC_ALL, "nl_NL.UTF-8") != nullptr) {}
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

TEST(Numbers, ParseWholeTextsOnly) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"-9.3", -9.3},
        {" 127.5\n", 127.5},
        {"+1.5", 1.5},
        {"1e3", 1000.0},
        {"0", 0.0},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_double(text), want) << text;
    EXPECT_EQ(parse_int(" 42 "), 42);
    EXPECT_EQ(parse_int("ff", 16), 255);
    EXPECT_EQ(parse_int("4.2"), std::nullopt);
}

TEST(Numbers, EveryParserIgnoresADecimalCommaLocale) {
    const DecimalCommaLocale locale;
    ASSERT_TRUE(locale.ok()) << "the nl_NL.UTF-8 locale is missing; scripts/setup.sh makes it";
    // The C library itself now stops at the point: what the engine must not rely on.
    ASSERT_EQ(std::strtod("127.5", nullptr), 127.0);

    EXPECT_EQ(parse_double("-9.3"), -9.3);
    EXPECT_EQ(djcore::tags::whole_bpm("127.5"), 128);
    const auto loud = djcore::analyze::parse_loudness_summary(
        "Summary:\n  I:  -9.3 LUFS\n  LRA:  6.1 LU\n  Peak:  0.8 dBFS\n");
    EXPECT_EQ(loud, (djcore::analyze::Loudness{-9.3, 6.1, 0.8}));
    EXPECT_DOUBLE_EQ(djcore::tools::parse_probe_duration("  Duration: 00:03:25.50, start"), 205.5);
    const auto c = djcore::download::parse_candidates("v1\tChan\tUp\t215.5\thttps://x\tT\n");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].duration, 215.5);
    EXPECT_EQ(djcore::sqlite::as_double(djcore::sqlite::Value(std::string("123.25"))), 123.25);
}

}  // namespace
