// The timing answers a sound server gives a stream: opens this platform's first output that opens,
// plays for SECONDS and writes one line for each answer: the stream's frame, the
// monotonic time at which the output says that frame is heard, whether the stream's frames kept
// their times up to it (1) or not (0), and the monotonic time the answer came. A pulling output
// plays silence. A writing output is written to as the program writes to it, since the answers
// change with that: the seven rows' beeps, each a period of frames after the one before, written
// over the queued silence 50 ms before they are heard. Such answers, replayed into the output
// clock offline, show how its line would place the beats.
//   timing_answers SECONDS OUT

#include "audio_output.h"
#include "beep_sound.h"
#include "platform_outputs.h"
#include "tempo_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using metronome::sound::AudioOutput;
using metronome::sound::BufferTiming;
using metronome::sound::monotonicNowNs;
using metronome::sound::PlaybackReading;

struct Answer
{
    std::int64_t frame;
    std::int64_t heardAtNs;
    bool continuous;
    std::int64_t cameNs;
};

/// Keeps every answer, from whichever thread the output gives them on.
class Answers final : public metronome::sound::PullSource,
                      public metronome::sound::PlaybackListener,
                      public metronome::sound::StreamLossListener
{
public:
    Answers() { m_answers.reserve(1 << 20); }

    /// Audio: silence, and the buffer's timing.
    void render(float* out, std::size_t frames, BufferTiming timing) noexcept override
    {
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = 0.0F;
        }
        keep({m_frame, timing.heardAtNs, timing.continuous, monotonicNowNs()});
        m_frame += std::int64_t(frames);
    }
    /// Output, Window.
    void onReading(const PlaybackReading& reading) noexcept override
    {
        keep({reading.frame, reading.heardAtNs, reading.continuous, monotonicNowNs()});
    }
    /// Any.
    void streamLost() noexcept override { m_lost = true; }

    /// Main: the last answer that said where playback is, if any.
    [[nodiscard]] bool last(Answer& answer)
    {
        const std::lock_guard held(m_lock);
        for (auto it = m_answers.rbegin(); it != m_answers.rend(); ++it) {
            if (it->heardAtNs != 0) {
                answer = *it;
                return true;
            }
        }
        return false;
    }

    /// Main, once the stream is closed.
    [[nodiscard]] const std::vector<Answer>& all() const { return m_answers; }
    [[nodiscard]] bool lost() const { return m_lost; }

private:
    void keep(const Answer& answer) noexcept
    {
        const std::lock_guard held(m_lock);
        if (m_answers.size() < m_answers.capacity()) {
            m_answers.push_back(answer);
        }
    }

    std::mutex m_lock;
    std::vector<Answer> m_answers;
    std::int64_t m_frame = 0; // the audio thread's
    bool m_lost = false;
};

/// Main: writes the seven rows' beeps until @p end, each row's a period of frames apart from its
/// first, which comes a period after the playback position of the first answer.
void writeRows(metronome::sound::WritingOutput& output, Answers& answers,
               std::chrono::steady_clock::time_point end)
{
    const double rate = output.rate();
    const metronome::sound::BeepSound beep(rate);
    const auto& rows = metronome::core::TempoTable::rows();
    Answer first{};
    while (!answers.last(first)) {
        if (std::chrono::steady_clock::now() > end) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> next;
    for (const auto& row : rows) {
        next.push_back(double(first.frame) + double(row.period.count()) * rate / 1000.0);
    }
    while (std::chrono::steady_clock::now() < end) {
        const auto k = std::size_t(std::min_element(next.begin(), next.end()) - next.begin());
        const auto frame = std::int64_t(std::llround(next[k]));
        Answer now{};
        (void)answers.last(now);
        // Written 50 ms before its frame is heard, as the line from the last answer has it.
        const auto heardNs = now.heardAtNs + std::int64_t(double(frame - now.frame) * 1e9 / rate);
        const auto writeNs = heardNs - 50'000'000;
        const auto wait = writeNs - monotonicNowNs();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        }
        const auto samples = beep.samples();
        output.write(frame, samples.data(), samples.size());
        next[k] += double(rows[k].period.count()) * rate / 1000.0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: timing_answers SECONDS OUT\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    Answers answers;
    std::unique_ptr<AudioOutput> output;
    std::string tried;
    for (const auto& make : metronome::sound::platformOutputs()) {
        auto made = make();
        std::string why = made.why;
        if (made.output) {
            const bool opened = made.output->pulling() != nullptr
                                    ? made.output->pulling()->open(answers, answers, why)
                                    : made.output->writing()->open(answers, answers, why);
            if (opened && made.output->start()) {
                output = std::move(made.output);
                break;
            }
        }
        tried += "\n  " + why;
    }
    if (!output) {
        std::fprintf(stderr, "timing_answers: no output opened:%s\n", tried.c_str());
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    if (auto* writing = output->writing()) {
        writeRows(*writing, answers, end);
    } else {
        std::this_thread::sleep_until(end);
    }
    output->pause();
    output->close();

    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "# %s output at %.0f Hz: frame heard_at_ns continuous came_ns\n",
                 output->writing() != nullptr ? "writing" : "pulling", output->rate());
    for (const Answer& a : answers.all()) {
        std::fprintf(out, "%lld %lld %d %lld\n", (long long)a.frame, (long long)a.heardAtNs,
                     a.continuous ? 1 : 0, (long long)a.cameNs);
    }
    std::fclose(out);
    std::fprintf(stderr, "timing_answers: %zu answers%s\n", answers.all().size(),
                 answers.lost() ? ", the stream was lost" : "");
    return 0;
}
