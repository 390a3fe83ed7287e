// The time-zone setting of the test process (TZ), which the host's local-time conversions follow.
#pragma once

#include <string>

// Sets TZ to `tz`, or unsets it for an empty one, and has the host's conversions take it up.
// The host's half: zone_posix.cpp, zone_win32.cpp.
void use_zone(const std::string& tz);

// Puts back, when a test ends, the setting the process had when the guard was made.
struct zone_guard {
    zone_guard();
    ~zone_guard();
    zone_guard(const zone_guard&) = delete;
    zone_guard& operator=(const zone_guard&) = delete;
    std::string saved;
};
