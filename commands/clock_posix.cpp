/*
 * Gives the host's current time through the standard library's time call.
 */
#include "commands/clock.h"

#include <ctime>

std::int64_t clock_now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}
