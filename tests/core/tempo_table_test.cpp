/*
 * Pins the tempo table to values written out by hand, so a changed row shows up as a mismatch. One
 * test walks the rows in order, one checks the label bytes, and one checks lookup by index, both
 * at run time and while compiling.
 */
#include "tempo_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

namespace metronome::core {
namespace {

struct ExpectedRow
{
    unsigned tempo;
    long periodMs;
    const char* optionLabel;
    const char* suffix;
};

constexpr ExpectedRow kExpected[] = {
    {60, 1000, "60 уд/мин", "60"},   {80, 750, "80 уд/мин", "80"},
    {100, 600, "100 уд/мин", "100"}, {120, 500, "120 уд/мин", "120"},
    {150, 400, "150 уд/мин", "150"}, {160, 375, "160 уд/мин", "160"},
    {200, 300, "200 уд/мин", "200"},
};

TEST(TempoTable, HoldsTheSevenRowsInAscendingTempo)
{
    const auto& rows = TempoTable::rows();
    // Asserted, not just expected, since the loop below indexes kExpected by the table's own size.
    ASSERT_EQ(rows.size(), std::size(kExpected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const TempoRow& row = rows[i];
        const ExpectedRow& want = kExpected[i];
        EXPECT_EQ(row.index, i);
        EXPECT_EQ(row.tempo, want.tempo);
        EXPECT_EQ(row.period.count(), want.periodMs);
        // Each period is a whole number of milliseconds that divides a minute exactly, as 375 *
        // 160 = 60000.
        EXPECT_EQ(row.period.count() * row.tempo, 60000);
        EXPECT_EQ(row.optionLabel, want.optionLabel);
        EXPECT_EQ(row.stopLabel, "стоп");
        EXPECT_EQ(row.optionName, std::string("Opt") + want.suffix);
        EXPECT_EQ(row.stopName, std::string("stop") + want.suffix);
        EXPECT_EQ(row.timerName, std::string("Timer") + want.suffix);
    }
}

TEST(TempoTable, LabelsAreUtf8Cyrillic)
{
    // "стоп" is four two-byte letters; "уд/мин" five letters and a slash.
    EXPECT_EQ(TempoTable::rows()[0].stopLabel, "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBF");
    EXPECT_EQ(TempoTable::rows()[0].optionLabel, "60 \xD1\x83\xD0\xB4/\xD0\xBC\xD0\xB8\xD0\xBD");
}

TEST(TempoTable, LooksUpRowsByIndexAndYieldsNoRowOutsideTheTable)
{
    for (std::size_t i = 0; i < TempoTable::kSize; ++i) {
        ASSERT_NE(TempoTable::row(i), nullptr);
        // Compares addresses: the lookup must point into the table itself, not at an equal copy.
        EXPECT_EQ(TempoTable::row(i), &TempoTable::rows()[i]);
    }
    EXPECT_EQ(TempoTable::row(7), nullptr);
    EXPECT_EQ(TempoTable::row(1000), nullptr);
    // The largest index would wrap to 0 in a bounds check that added one to it.
    EXPECT_EQ(TempoTable::row(std::numeric_limits<std::size_t>::max()), nullptr);
    // These need row() to work in constant expressions; a wrong value stops the build.
    static_assert(TempoTable::row(5)->period == std::chrono::milliseconds{375});
    static_assert(TempoTable::row(1)->period == std::chrono::milliseconds{750});
    static_assert(TempoTable::row(7) == nullptr);
}

} // namespace
} // namespace metronome::core
