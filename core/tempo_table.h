#pragma once

// The fixed table of the seven tempos the metronome offers, top row first. Constant data, readable
// from any thread at any time; nothing adds, removes or edits a row while the program runs.

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace metronome::core {

struct TempoRow
{
    std::size_t index;                ///< 0 is the top row of the window, 6 the bottom one
    unsigned tempo;                   ///< beats per minute
    std::chrono::milliseconds period; ///< time between two beats; the row's timer interval
    std::string_view optionLabel;     ///< UTF-8
    std::string_view stopLabel;       ///< UTF-8
    std::string_view optionName;
    std::string_view stopName;
    std::string_view timerName;
};

namespace detail {

using ms = std::chrono::milliseconds;

// Periods are written out rather than computed so that the table reads as the musician sees it;
// the check below makes the build refuse any period that is not exactly one minute per beat.
inline constexpr std::array<TempoRow, 7> kTempoRows{{
    {0, 60, ms{1000}, "60 уд/мин", "стоп", "Opt60", "stop60", "Timer60"},
    {1, 80, ms{750}, "80 уд/мин", "стоп", "Opt80", "stop80", "Timer80"},
    {2, 100, ms{600}, "100 уд/мин", "стоп", "Opt100", "stop100", "Timer100"},
    {3, 120, ms{500}, "120 уд/мин", "стоп", "Opt120", "stop120", "Timer120"},
    {4, 150, ms{400}, "150 уд/мин", "стоп", "Opt150", "stop150", "Timer150"},
    {5, 160, ms{375}, "160 уд/мин", "стоп", "Opt160", "stop160", "Timer160"},
    {6, 200, ms{300}, "200 уд/мин", "стоп", "Opt200", "stop200", "Timer200"},
}};

constexpr bool consistent(const std::array<TempoRow, 7>& rows) noexcept
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TempoRow& r = rows[i];
        if (r.index != i || r.period.count() * r.tempo != 60000) {
            return false;
        }
        if (i > 0 && rows[i - 1].tempo >= r.tempo) {
            return false;
        }
    }
    return true;
}

static_assert(consistent(kTempoRows), "every row's period must be exactly one minute divided by "
                                      "its tempo, rows in ascending tempo, indices in order");

} // namespace detail

/// The rows' indices, named by their tempo, for code that speaks of one row in particular.
enum RowIndex : std::size_t
{
    k60,
    k80,
    k100,
    k120,
    k150,
    k160,
    k200
};

class TempoTable
{
public:
    static constexpr std::size_t kSize = detail::kTempoRows.size();
    using Rows = std::array<TempoRow, kSize>;

    /// All rows in table order, which is ascending tempo and top-to-bottom in the window.
    static constexpr const Rows& rows() noexcept { return detail::kTempoRows; }

    /// The row at @p index, or nullptr when there is no such row.
    static constexpr const TempoRow* row(std::size_t index) noexcept
    {
        return index < kSize ? &detail::kTempoRows[index] : nullptr;
    }
};

static_assert(TempoTable::rows()[k60].tempo == 60 && TempoTable::rows()[k160].tempo == 160 &&
                  TempoTable::rows()[k200].tempo == 200,
              "each row's name is its tempo");

} // namespace metronome::core
