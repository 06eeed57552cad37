// The output delay's rule: what each kind of output's timing makes it grow to, and that it only
// grows.

#include "output_delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace metronome::sound {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t ms(std::int64_t n)
{
    return n * 1'000'000;
}

struct Report
{
    bool pulled;          // a pulled buffer's timing, or a writing output's lead
    std::int64_t aheadNs; // pulled: heard this long after it is asked for; written: the lead
    std::int64_t bufferNs;
};

struct Case
{
    const char* what;
    std::vector<Report> reports;
    std::int64_t delayNs; // after all of them
};

TEST(OutputDelay, GrowsToCoverWhatTheStreamSaysAndNeverShrinks)
{
    // The margin for a late audio thread (2 ms) comes on top of the stream's own figures; a late
    // tick needs none, as the ticks come well ahead of the delay (AudioBeeper::tickLead).
    const Case cases[] = {
        {"nothing said yet: the first guess", {}, ms(40)},
        {"a short pulled stream stays at the guess", {{true, ms(10), ms(5)}}, ms(40)},
        {"a deep pulled stream: ahead, a buffer and the margin",
         {{true, ms(42), ms(21)}},
         ms(42 + 21 + 2)},
        {"a writing output's lead and the margin", {{false, ms(45), 0}}, ms(45 + 2)},
        {"never shrinks",
         {{true, ms(60), ms(21)}, {true, ms(20), ms(21)}, {false, ms(25), 0}},
         ms(60 + 21 + 2)},
        {"follows the largest", {{false, ms(45), 0}, {false, ms(50), 0}}, ms(50 + 2)},
    };
    for (const Case& c : cases) {
        OutputDelay delay;
        for (const Report& r : c.reports) {
            if (r.pulled) {
                delay.coverPulledBuffer(r.aheadNs, r.bufferNs);
            } else {
                delay.coverWriteLead(r.aheadNs);
            }
        }
        EXPECT_EQ(delay.ns(), c.delayNs) << c.what;
    }
}

} // namespace
} // namespace metronome::sound
