#pragma once

// The least-squares line through the points (i, y[i]), i = 0, 1, 2, ...: what the tests of the
// output clock measure beats and mapped frames against.

#include <cstddef>
#include <vector>

namespace metronome::sound {

struct FittedLine
{
    double intercept = 0.0;
    double slope = 0.0;

    [[nodiscard]] double at(std::size_t i) const { return intercept + slope * double(i); }
};

inline FittedLine fitLine(const std::vector<double>& y)
{
    const double n = double(y.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        sx += double(i);
        sy += y[i];
        sxx += double(i) * double(i);
        sxy += double(i) * y[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {(sy - slope * sx) / n, slope};
}

} // namespace metronome::sound
