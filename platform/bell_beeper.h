#pragma once

// The fallback beep: the window system's bell. It is silent where no bell handler exists, so it is
// used only when no audio output can be had. Used on the window's thread.

#include "beeper.h"

namespace metronome::platform {

class BellBeeper final : public core::Beeper
{
public:
    BellBeeper() = default;
    void beep() override;
};

} // namespace metronome::platform
