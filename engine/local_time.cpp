#include "engine/local_time.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, local_time& out)
{
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = yoe + era * 400 + (out.month <= 2);
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Local seconds of `t` since 1970-01-01 00:00 by the host's conversion, with its fields to the
// minute; false with errno set when it fails.
bool host_local(std::int64_t t, std::int64_t& local, local_time& fields)
{
    int second = 0;
    if (!local_time_from_utc(t, fields, second))
        return false;
    local = days_from_civil(fields.year, fields.month, fields.day) * 86400 + fields.hour * 3600 +
            fields.minute * 60 + second;
    return true;
}

// The day cache of the walk. The host's conversion to local time costs more than the rest of the
// walk's work for an entry. Within one UTC day the conversion is nearly always a fixed shift
// (local seconds minus UTC seconds): the shift is taken from the day's first and last second,
// and a day on which the two differ (a time-zone change or a leap second falls in it) is
// converted entry by entry. A day slot holds the day, whether it is fixed, and its shift, packed
// in one word, so that the walk's threads share the slots without a lock: two that fill one at
// once write the same.
//   bits 0-1 state (0 empty, 1 fixed shift, 2 converted entry by entry), bits 2-19 the shift
//   plus 2^17, bits 20-63 the day plus 2^43.
constexpr std::size_t day_slots = 4096; // eleven years of distinct days
constexpr std::int64_t shift_reach = std::int64_t{1} << 17;
constexpr std::int64_t day_offset = std::int64_t{1} << 43;
std::atomic<std::uint64_t> days[day_slots];

std::uint64_t pack_day(std::int64_t day, int state, std::int64_t shift)
{
    return static_cast<std::uint64_t>(day + day_offset) << 20 |
           static_cast<std::uint64_t>(shift + shift_reach) << 2 | static_cast<std::uint64_t>(state);
}

// Times further off than this (about 18 billion years) bypass the day cache, so that a day fits
// in a slot and its arithmetic cannot overflow; no host converts them anyway.
constexpr std::int64_t cache_reach = std::int64_t{1} << 59;

// The hour cache of the expiry report. The host's conversion back from local fields looks at the
// time-zone file again on every call on some hosts (a stat, and a copy of the zone's name on the
// heap), and the report converts many times of the same few hours. So the conversion of an hour's
// first minute is remembered, with whether the hour is clean: the zone's shift is the same from a
// day before it to a day after it, so that each of its minutes exists exactly once and follows
// on from the first. Other hours go to the host minute by minute.
struct hour_slot {
    local_time hour;        // minute 0 of the hour
    std::int64_t start = 0; // its conversion
    bool clean = false;
    bool used = false;
};
constexpr std::size_t hour_slots = 256;
hour_slot hours[hour_slots];

// The time-zone setting both caches were filled under. Another one empties them: this is the one
// place that notices a change of zone.
char cached_zone[256];

void follow_zone()
{
    const char* tz = std::getenv("TZ");
    if (!tz)
        tz = "";
    if (std::strncmp(tz, cached_zone, sizeof cached_zone - 1) == 0)
        return;
    std::strncpy(cached_zone, tz, sizeof cached_zone - 1);
    for (std::atomic<std::uint64_t>& slot : days)
        slot.store(0, std::memory_order_relaxed);
    for (hour_slot& slot : hours)
        slot.used = false;
}

bool day_convert(std::int64_t t, local_time& written)
{
    if (t < -cache_reach || t > cache_reach) {
        std::int64_t ignored;
        return host_local(t, ignored, written);
    }
    std::int64_t day = floor_div(t, 86400);
    std::atomic<std::uint64_t>& slot = days[static_cast<std::size_t>(day + day_offset) % day_slots];
    std::uint64_t word = slot.load(std::memory_order_relaxed);
    if ((word & 3) == 0 || static_cast<std::int64_t>(word >> 20) - day_offset != day) {
        std::int64_t start = day * 86400, end = start + 86399;
        std::int64_t local_start, local_end;
        local_time ignored;
        word = pack_day(day, 2, 0);
        if (host_local(start, local_start, ignored) && host_local(end, local_end, ignored) &&
            local_start - start == local_end - end && local_start - start > -shift_reach &&
            local_start - start < shift_reach)
            word = pack_day(day, 1, local_start - start);
        slot.store(word, std::memory_order_relaxed);
    }
    if ((word & 3) == 1) {
        std::int64_t shift = static_cast<std::int64_t>(word >> 2 & 0x3ffff) - shift_reach;
        std::int64_t local = t + shift;
        std::int64_t local_day = floor_div(local, 86400);
        std::int64_t seconds = local - local_day * 86400;
        civil_from_days(local_day, written);
        written.hour = static_cast<int>(seconds / 3600);
        written.minute = static_cast<int>(seconds % 3600 / 60);
        return true;
    }
    std::int64_t local;
    return host_local(t, local, written);
}

// The seconds by which local time is ahead of UTC at `t`, by the host's conversion.
bool shift_at(std::int64_t t, std::int64_t& shift)
{
    std::int64_t local;
    local_time ignored;
    if (!host_local(t, local, ignored))
        return false;
    shift = local - t;
    return true;
}

bool same_hour(const local_time& a, const local_time& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

void hour_fill(hour_slot& slot, const local_time& fields)
{
    slot.hour = fields;
    slot.hour.minute = 0;
    slot.used = true;
    slot.clean = false;
    slot.start = local_time_to_utc(slot.hour);
    std::int64_t before, at, after;
    if (slot.start == -1 || !shift_at(slot.start - 86400, before) || !shift_at(slot.start, at) ||
        !shift_at(slot.start + 86400 + 3599, after) || before != at || after != at)
        return;
    // The hour's first minute must be what the conversion gave, not a normalised time in a gap.
    // Fields out of range are left to the host; the year is within its reach here, so the day
    // arithmetic cannot overflow.
    if (slot.hour.month < 1 || slot.hour.month > 12 || slot.hour.day < 1 || slot.hour.day > 31 ||
        slot.hour.hour < 0 || slot.hour.hour > 23)
        return;
    std::int64_t local = days_from_civil(slot.hour.year, slot.hour.month, slot.hour.day) * 86400 +
                         slot.hour.hour * 3600;
    slot.clean = local - at == slot.start;
}

} // namespace

void written_start()
{
    follow_zone();
    // The host loads its zone data on its first conversion, which may need memory: that is done
    // here, on the walk's own thread, so that the workers' conversions find it loaded.
    local_time fields;
    int second;
    local_time_from_utc(0, fields, second);
}

bool set_written(std::int64_t stamp, local_time& written)
{
    if (day_convert(stamp, written))
        return true;
    int error = errno;
    written = local_time{};
    errno = error;
    return false;
}

void local_time_from_tm(const std::tm& tm, std::int64_t years, local_time& fields, int& second)
{
    fields.year = std::int64_t{tm.tm_year} + 1900 - years;
    fields.month = tm.tm_mon + 1;
    fields.day = tm.tm_mday;
    fields.hour = tm.tm_hour;
    fields.minute = tm.tm_min;
    second = tm.tm_sec;
}

std::tm local_time_to_tm(const local_time& fields, std::int64_t years)
{
    std::tm tm{};
    tm.tm_year = static_cast<int>(fields.year + years - 1900);
    tm.tm_mon = fields.month - 1;
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour;
    tm.tm_min = fields.minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return tm;
}

std::int64_t local_to_utc(const local_time& fields)
{
    if (fields.minute < 0 || fields.minute > 59)
        return local_time_to_utc(fields);
    follow_zone();
    auto key =
        ((static_cast<unsigned>(fields.year) * 13 + static_cast<unsigned>(fields.month)) * 32 +
         static_cast<unsigned>(fields.day)) *
            24 +
        static_cast<unsigned>(fields.hour);
    hour_slot& slot = hours[key % hour_slots];
    if (!slot.used || !same_hour(slot.hour, fields))
        hour_fill(slot, fields);
    if (slot.clean)
        return slot.start + fields.minute * 60;
    return local_time_to_utc(fields);
}
