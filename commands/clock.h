// The clock: the current time (the host's, faked in tests).
#pragma once

#include <cstdint>

// Seconds since 1970-01-01 00:00 UTC, now.
std::int64_t clock_now();
