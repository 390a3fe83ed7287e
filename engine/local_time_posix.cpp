#include "engine/local_time.h"

#include <cerrno>
#include <ctime>
#include <limits>

bool local_time_from_utc(std::int64_t utc, local_time& fields, int& second)
{
    std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    // localtime_r, unlike localtime, does not look at the time-zone file again on every call.
    errno = 0;
    if (!::localtime_r(&t, &tm)) {
        if (errno == 0)
            errno = EOVERFLOW;
        return false;
    }
    local_time_from_tm(tm, 0, fields, second);
    return true;
}

std::int64_t local_time_to_utc(const local_time& fields)
{
    // The host's fields hold years that fit an int, counted from 1900.
    if (fields.year < std::numeric_limits<int>::min() + std::int64_t{1900} ||
        fields.year > std::numeric_limits<int>::max())
        return -1;
    std::tm tm = local_time_to_tm(fields, 0);
    return static_cast<std::int64_t>(std::mktime(&tm));
}
