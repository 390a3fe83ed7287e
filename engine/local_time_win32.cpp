#include "engine/local_time.h"

#include <cerrno>
#include <ctime>

// The C runtime's conversions follow TZ when it is set and the system's zone otherwise. They
// reach from 1970 to the year 3000. The calendar and the runtime's rules repeat every 400 years,
// so an earlier time is converted a whole number of 400-year periods on and those periods taken
// off again.
namespace {

constexpr std::int64_t four_centuries = 12622780800; // seconds in 400 Gregorian years

// The periods that bring a moment, or a year, to 1970 or later.
std::int64_t periods_for_moment(std::int64_t utc)
{
    return utc < 0 ? (four_centuries - 1 - utc) / four_centuries : 0;
}

std::int64_t periods_for_year(std::int64_t year)
{
    return year <= 1970 ? (1970 - year) / 400 + 1 : 0;
}

} // namespace

bool local_time_from_utc(std::int64_t utc, local_time& fields, int& second)
{
    // A time beyond the runtime's reach is refused before any arithmetic.
    if (utc > 32535215999 || utc < -(std::int64_t{1} << 60)) {
        errno = ERANGE;
        return false;
    }
    std::int64_t periods = periods_for_moment(utc);
    __time64_t t = utc + periods * four_centuries;
    std::tm tm{};
    int failed = ::_localtime64_s(&tm, &t);
    if (failed != 0) {
        errno = failed;
        return false;
    }
    local_time_from_tm(tm, periods * 400, fields, second);
    return true;
}

std::int64_t local_time_to_utc(const local_time& fields)
{
    // Years beyond the runtime's reach, or further back than the time can count, are refused.
    if (fields.year > 3000 || fields.year < -(std::int64_t{1} << 31))
        return -1;
    std::int64_t periods = periods_for_year(fields.year);
    std::tm tm = local_time_to_tm(fields, periods * 400);
    std::int64_t t = static_cast<std::int64_t>(::_mktime64(&tm));
    return t == -1 ? -1 : t - periods * four_centuries;
}
