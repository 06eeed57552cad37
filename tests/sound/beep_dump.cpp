// Writes the program's sound at 48 kHz to standard output as 32-bit floats, for the sound tests'
// analysis to check its own model against:
//   beep_dump                    the beep, as the outputs sound it;
//   beep_dump mix FRAMES FRAME... LENGTH frames of beeps that start at those frames (one each,
//                                a frame named again for beeps that coincide) as the mixer of an
//                                output that pulls renders them, under its limiter;
//   beep_dump track FRAMES FRAME... the same beeps added one by one, in the order given, to the
//                                track of an output written to, each writing over its frames.

#include "beep_mixer.h"
#include "beep_sound.h"
#include "output_clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace {

using metronome::sound::BeepMixer;
using metronome::sound::BeepRequest;
using metronome::sound::BeepSound;
using metronome::sound::BeepTrack;
using metronome::sound::OutputClock;

constexpr double kRate = 48000.0;

bool write(std::span<const float> samples)
{
    return std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) == samples.size();
}

/// The mixer's output: with no clock reading yet, a beep requested starts at the first frame of
/// the next buffer, so each buffer ends where the next beep starts.
std::vector<float> mixed(const BeepSound& sound, std::vector<std::int64_t> starts,
                         std::int64_t length)
{
    std::ranges::sort(starts);
    BeepMixer mixer(sound);
    const OutputClock clock(kRate);
    std::vector<float> out(std::size_t(length), 0.0F);
    std::int64_t frame = 0;
    std::size_t next = 0;
    while (frame < length) {
        while (next < starts.size() && starts[next] <= frame) {
            mixer.schedule(BeepRequest{0});
            ++next;
        }
        const std::int64_t end = next < starts.size() ? std::min(starts[next], length) : length;
        mixer.render(out.data() + frame, std::size_t(end - frame), frame, clock);
        frame = end;
    }
    return out;
}

std::vector<float> tracked(const BeepSound& sound, const std::vector<std::int64_t>& starts,
                           std::int64_t length)
{
    BeepTrack track(sound);
    std::vector<float> out(std::size_t(length), 0.0F);
    for (const std::int64_t start : starts) {
        const auto changed = track.add(start);
        const auto n = std::min<std::int64_t>(std::int64_t(changed.size()), length - start);
        std::copy_n(changed.begin(), std::max<std::int64_t>(n, 0), out.begin() + start);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const BeepSound beep(kRate);
    if (argc == 1) {
        return write(beep.samples()) ? 0 : 1;
    }
    const std::string_view how = argv[1];
    if (argc < 3 || (how != "mix" && how != "track")) {
        std::fputs("usage: beep_dump [mix|track FRAMES FRAME...]\n", stderr);
        return 2;
    }
    const std::int64_t length = std::strtoll(argv[2], nullptr, 10);
    std::vector<std::int64_t> starts;
    for (int i = 3; i < argc; ++i) {
        starts.push_back(std::strtoll(argv[i], nullptr, 10));
    }
    if (length <= 0 || std::ranges::any_of(starts, [&](auto s) { return s < 0 || s >= length; })) {
        std::fputs("beep_dump: every frame within the length\n", stderr);
        return 2;
    }
    const auto out = how == "mix" ? mixed(beep, starts, length) : tracked(beep, starts, length);
    return write(out) ? 0 : 1;
}
