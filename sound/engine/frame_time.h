#pragma once

// Frames and time at a stream's rate: the one place where the engine and the outputs turn a count
// of frames into a span of time and back, so that no size is written for one rate alone. Any
// thread; nothing locks or allocates.

#include <chrono>
#include <cmath>
#include <cstdint>

namespace metronome::sound {

/// How many frames, with their fraction, @p span holds at @p rate frames per second.
[[nodiscard]] inline double framesOf(std::chrono::nanoseconds span, double rate) noexcept
{
    return double(span.count()) * rate / 1e9;
}

/// The same, to the nearest whole frame: a buffer's or a period's size.
[[nodiscard]] inline std::int64_t framesIn(std::chrono::nanoseconds span, double rate) noexcept
{
    return std::llround(framesOf(span, rate));
}

/// How long @p frames frames last at @p rate, in nanoseconds (the fraction dropped).
[[nodiscard]] inline std::int64_t nsOfFrames(double frames, double rate) noexcept
{
    return std::int64_t(frames * 1e9 / rate);
}

} // namespace metronome::sound
