// Local time: the calendar record, the host's two conversions between a moment and local
// calendar fields, and the caches over them that the walk and the expiry report use.
#pragma once

#include <cstdint>
#include <ctime>

// Local calendar time, to the minute.
struct local_time {
    std::int64_t year = 1970; // the year itself
    int month = 1;            // 1 to 12
    int day = 1;              // 1 to 31
    int hour = 0;             // 0 to 23
    int minute = 0;           // 0 to 59
};

// Days since 1970-01-01 of a date (`month` 1 to 12, `day` 1 to 31) in the proleptic Gregorian
// calendar. Exact for any year within a few hundred billion of today's.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Sets the year, month and day of `out` to the date `days` after 1970-01-01: what
// days_from_civil takes, back.
void civil_from_days(std::int64_t days, local_time& out);

// Empties both caches when the time-zone setting is not the one they were filled under, so that
// they follow it: the walk calls it at the start of each walk, on the walk's thread before any
// other thread of the walk converts, and local_to_utc on every call.
void written_start();

// Sets `written` to the local time of `stamp` (seconds since 1970-01-01 00:00 UTC), to the minute.
// Returns false with errno set, and `written` as it starts, when the host cannot convert it.
// Gives what local_time_from_utc gives, in every time zone, through a cache of days. Safe from
// any thread: the walk's workers convert as they fetch.
bool set_written(std::int64_t stamp, local_time& written);

// The moment that local calendar fields name, seconds taken as 0: what local_time_to_utc gives,
// through a cache of hours. Returns -1 when the fields cannot be converted. Called from the
// walk's own thread only.
std::int64_t local_to_utc(const local_time& fields);

// The host's conversions, uncached (local_time_posix.cpp, local_time_win32.cpp).

// The local time of `utc` (seconds since 1970-01-01 00:00 UTC) in the time zone in effect, with
// its second (0 to 60, a leap second) apart. Returns false with errno set when the host cannot
// convert it (a time too far off for its calendar). Safe from any thread.
bool local_time_from_utc(std::int64_t utc, local_time& fields, int& second);

// The moment that local calendar fields name, seconds taken as 0, by the host's own conversion
// (which decides whether daylight saving time applies and normalises fields out of range).
// Returns -1 when the fields cannot be converted.
std::int64_t local_time_to_utc(const local_time& fields);

// For the host's files: the C runtime's calendar record and ours, both ways. `years` is added to
// the year on the way to the record and taken off on the way back, for a host that converts a
// year shifted into its reach. Fields past an int's reach are the caller's to refuse.
void local_time_from_tm(const std::tm& tm, std::int64_t years, local_time& fields, int& second);
std::tm local_time_to_tm(const local_time& fields, std::int64_t years);
