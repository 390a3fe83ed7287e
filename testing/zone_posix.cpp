/*
 * Changes TZ, then calls tzset so that the C library rereads it.
 */
#include "testing/zone.h"

#include <cstdlib>
#include <ctime>

void use_zone(const std::string& tz)
{
    if (tz.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}
