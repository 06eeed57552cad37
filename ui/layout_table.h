#pragma once

// Where every control of the main window stands, in twips (1/1440 inch) from the top-left corner of
// the client area, in the window's tab order. At 96 dots per inch 15 twips make one pixel; the
// window converts to Qt's device-independent pixels, so a high-DPI screen scales it all evenly.

#include "tempo_table.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace metronome::ui {

enum class ControlKind
{
    Option,
    StopButton,
    Picture
};

struct ControlPlace
{
    ControlKind kind;
    std::size_t row; ///< the tempo row of an option or stop button; unused for the picture
    int left;
    int top;
    int width;
    int height;
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 5040;
inline constexpr int kClientHeightTwips = 4350;

constexpr int toPixels(int twips) noexcept
{
    return twips / kTwipsPerPixel;
}

/// The top of tempo row @p row: rows are 600 twips apart, the tempo rising downwards.
constexpr int rowTop(std::size_t row) noexcept
{
    return 240 + 600 * int(row);
}

using enum core::RowIndex;

using ControlKind::Option, ControlKind::StopButton, ControlKind::Picture;

// The options' right edges and their stop buttons' coincide (240 + 1695 = 1440 + 495), so each stop
// button covers the right-hand 495 twips of its option.
inline constexpr std::array<ControlPlace, 15> kLayout{{
    {Option, k60, 240, 240, 1695, 255},
    {Option, k160, 240, 3240, 1695, 255},
    {Option, k150, 240, 2640, 1695, 255},
    {Option, k120, 240, 2040, 1695, 255},
    {Option, k80, 240, 840, 1695, 255},
    {Option, k200, 240, 3840, 1695, 255},
    {Picture, 0, 2280, 360, 2535, 3735},
    {StopButton, k60, 1440, 240, 495, 255},
    {StopButton, k200, 1440, 3840, 495, 255},
    {StopButton, k160, 1440, 3240, 495, 255},
    {StopButton, k150, 1440, 2640, 495, 255},
    {StopButton, k120, 1440, 2040, 495, 255},
    {StopButton, k80, 1440, 840, 495, 255},
    {Option, k100, 240, 1440, 1695, 255},
    {StopButton, k100, 1440, 1440, 495, 255},
}};

namespace detail {
constexpr bool layoutConsistent() noexcept
{
    for (const ControlPlace& c : kLayout) {
        if (c.left % kTwipsPerPixel || c.top % kTwipsPerPixel || c.width % kTwipsPerPixel ||
            c.height % kTwipsPerPixel) {
            return false;
        }
        if (c.kind != Picture && (c.row >= core::TempoTable::kSize || c.top != rowTop(c.row))) {
            return false;
        }
        if (c.left + c.width > kClientWidthTwips || c.top + c.height > kClientHeightTwips) {
            return false;
        }
    }
    return true;
}
static_assert(layoutConsistent(),
              "controls on whole pixels, rows at 240 + 600 k, inside the window");
} // namespace detail

} // namespace metronome::ui
