#pragma once

// The one sound the metronome makes: a short alert beep. The platform supplies the real one; one
// instance is shared by every channel. beep() is called on the window's thread and returns at once.

namespace metronome::core {

class Beeper
{
public:
    virtual ~Beeper() = default;
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    /// Sounds the alert once. Takes no pitch, length or volume: every beat is the same sound.
    virtual void beep() = 0;

protected:
    Beeper() = default;
};

} // namespace metronome::core
