// The clock: the current time (host, faked in tests), and local calendar fields turned back into
// a time.
#pragma once

#include <cstdint>

#include "spool/records.h"

// Seconds since 1970-01-01 00:00 UTC, now.
std::int64_t clock_now();

// The time that local calendar fields name, seconds taken as 0, by the host's own local-time
// conversion (which decides whether daylight saving time applies). Returns -1 when the fields
// cannot be converted.
std::int64_t clock_from_local(const local_time& fields);
