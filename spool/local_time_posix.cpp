#include "spool/local_time.h"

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
    fields.year = std::int64_t{tm.tm_year} + 1900;
    fields.month = tm.tm_mon + 1;
    fields.day = tm.tm_mday;
    fields.hour = tm.tm_hour;
    fields.minute = tm.tm_min;
    second = tm.tm_sec;
    return true;
}

std::int64_t local_time_to_utc(const local_time& fields)
{
    // The host's fields hold years that fit an int, counted from 1900.
    if (fields.year < std::numeric_limits<int>::min() + std::int64_t{1900} ||
        fields.year > std::numeric_limits<int>::max())
        return -1;
    std::tm tm{};
    tm.tm_year = static_cast<int>(fields.year - 1900);
    tm.tm_mon = fields.month - 1;
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour;
    tm.tm_min = fields.minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}
