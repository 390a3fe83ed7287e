/*
 * Saves TZ and gives it back through use_zone.
 */
#include "testing/zone.h"

#include <cstdlib>

zone_guard::zone_guard()
{
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept as empty, which use_zone turns back into unset.
    saved = tz ? tz : "";
}

zone_guard::~zone_guard()
{
    use_zone(saved);
}
