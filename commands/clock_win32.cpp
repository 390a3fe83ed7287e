/*
 * Gives the host's current time through the runtime's 64-bit time call.
 */
#include "commands/clock.h"

#include <ctime>

std::int64_t clock_now()
{
    return static_cast<std::int64_t>(::_time64(nullptr));
}
