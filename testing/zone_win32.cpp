#include "testing/zone.h"

#include <cstdlib>
#include <ctime>

// An empty value removes TZ from the C runtime's environment.
void use_zone(const std::string& tz)
{
    ::_putenv_s("TZ", tz.c_str());
    ::_tzset();
}
