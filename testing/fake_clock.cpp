/*
 * Answers clock_now() from a variable that stays put until a test assigns it.
 */
#include "testing/fake_clock.h"

#include "commands/clock.h"

std::int64_t fake_now = 1'800'000'000;

std::int64_t clock_now()
{
    return fake_now;
}
