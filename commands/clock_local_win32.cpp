#include "commands/clock.h"

#include <ctime>

// The C runtime's conversion follows TZ when it is set and the system's zone otherwise, and it
// is cheap enough to call for every article. It converts no time before 1970; the calendar and
// the runtime's rules repeat every 400 years, so an earlier year is converted 400 years on (or a
// multiple of that) and the seconds taken off again.
std::int64_t clock_from_local(const local_time& fields)
{
    constexpr std::int64_t four_centuries = 12622780800;
    // The runtime reaches the year 3000; years further back than the time can count are refused.
    if (fields.year > 3000 || fields.year < -(std::int64_t{1} << 31))
        return -1;
    std::int64_t periods = fields.year <= 1970 ? (1970 - fields.year) / 400 + 1 : 0;
    std::tm tm{};
    tm.tm_year = static_cast<int>(fields.year + periods * 400 - 1900);
    tm.tm_mon = fields.month - 1;
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour;
    tm.tm_min = fields.minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::int64_t t = static_cast<std::int64_t>(::_mktime64(&tm));
    return t == -1 ? -1 : t - periods * four_centuries;
}
