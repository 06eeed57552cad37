#pragma once

// The error a timer raises when it refuses to be switched on or off. The beat engine never catches
// it: it travels to whoever asked for the switch, and from there to the application's run-time
// error handling.

#include <stdexcept>
#include <string>

namespace metronome::core {

class TimerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace metronome::core
