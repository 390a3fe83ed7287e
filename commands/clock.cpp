#include "commands/clock.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

std::int64_t convert(const local_time& fields)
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

// The seconds by which local time is ahead of UTC at `t`, by the host's conversion.
bool shift_at(std::int64_t t, std::int64_t& shift)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm))
        return false;
    shift = static_cast<std::int64_t>(::timegm(&tm)) - t;
    return true;
}

// mktime looks at the time-zone file again on every call when TZ is unset: a stat, and a copy of
// the zone's name on the heap. The expiry report converts many times of the same few hours, so
// the conversion of an hour's first minute is remembered, with whether the hour is clean: the
// zone's shift is the same from a day before it to a day after it, so that each of its minutes
// exists exactly once and follows on from the first. Other hours go to mktime minute by minute.
struct hour_memo {
    local_time hour;            // minute 0 of the hour
    std::int64_t start = 0;     // its conversion
    bool clean = false;
    bool used = false;
};
constexpr std::size_t memo_size = 256;
hour_memo memo[memo_size];
char memo_tz[256];              // the TZ setting the memo was filled under

bool same_hour(const local_time& a, const local_time& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

void fill(hour_memo& m, const local_time& fields)
{
    m.hour = fields;
    m.hour.minute = 0;
    m.used = true;
    m.clean = false;
    m.start = convert(m.hour);
    std::int64_t before, at, after;
    if (m.start == -1 || !shift_at(m.start - 86400, before) || !shift_at(m.start, at) ||
        !shift_at(m.start + 86400 + 3599, after) || before != at || after != at)
        return;
    // The hour's first minute must be what the conversion gave, not a normalised time in a gap.
    std::tm tm{};
    tm.tm_year = static_cast<int>(m.hour.year - 1900);
    tm.tm_mon = m.hour.month - 1;
    tm.tm_mday = m.hour.day;
    tm.tm_hour = m.hour.hour;
    m.clean = static_cast<std::int64_t>(::timegm(&tm)) - at == m.start;
}

} // namespace

std::int64_t clock_from_local(const local_time& fields)
{
    if (fields.minute < 0 || fields.minute > 59)
        return convert(fields);
    const char* tz = std::getenv("TZ");
    if (!tz)
        tz = "";
    if (std::strncmp(tz, memo_tz, sizeof memo_tz) != 0) {
        std::strncpy(memo_tz, tz, sizeof memo_tz - 1);
        for (hour_memo& m : memo)
            m.used = false;
    }
    auto key = ((static_cast<unsigned>(fields.year) * 13 + static_cast<unsigned>(fields.month)) * 32 +
                static_cast<unsigned>(fields.day)) * 24 + static_cast<unsigned>(fields.hour);
    hour_memo& m = memo[key % memo_size];
    if (!m.used || !same_hour(m.hour, fields))
        fill(m, fields);
    if (m.clean)
        return m.start + fields.minute * 60;
    return convert(fields);
}
