#include "engine/local_time.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/zone.h"

namespace {

// The host's own local time of `t`, uncached.
local_time fields_of(std::int64_t t)
{
    local_time f;
    int second = 0;
    local_time_from_utc(t, f, second);
    return f;
}

// Zones with daylight-saving changes of a whole and of half an hour, where an hour is skipped or
// comes twice, and fixed odd offsets; and where the host has them, zone files.
std::vector<std::string> test_zones()
{
    std::vector<std::string> zones = {
        "UTC",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0545>-5:45",
        "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
    };
    std::error_code ec;
    for (const char* file : {"Europe/Berlin", "right/UTC"})
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + file, ec))
            zones.push_back(file);
    return zones;
}

TEST(LocalToUtc, GivesATimeWhoseLocalMinuteIsTheFieldsInEveryZone)
{
    // Around the changes of each zone; the same fields are converted in every zone in turn, so
    // what one zone's conversions left behind must not leak into the next.
    zone_guard guard;
    const std::int64_t moments[] = {1772953200, 1793512800, 1775314800,
                                    1791041400, 1483228826, -315619200};
    for (const std::string& zone : test_zones()) {
        use_zone(zone);
        int wrong = 0;
        for (std::int64_t moment : moments) {
            for (std::int64_t t = moment - 3 * 86400; t <= moment + 3 * 86400; t += 457) {
                local_time f = fields_of(t);
                std::int64_t got = local_to_utc(f);
                local_time back = fields_of(got);
                // Seconds 0, and the same local minute: where the minute comes twice, either
                // of the two is right.
                bool right = got != -1 && fields_of(got - 1).minute != f.minute &&
                             back.year == f.year && back.month == f.month && back.day == f.day &&
                             back.hour == f.hour && back.minute == f.minute;
                if (!right && ++wrong <= 5)
                    ADD_FAILURE() << zone << ": stamp " << t << " gave " << got;
            }
        }
        EXPECT_EQ(wrong, 0) << zone;
    }
}

TEST(LocalToUtc, NormalisesOutOfRangeFieldsAsTheHostDoes)
{
    const local_time cases[] = {
        {2026, 1, 1, 0, 75},  // minutes past the hour
        {2026, 2, 30, 12, 0}, // a day past the month's end
        {2026, 13, 1, 0, 0},  // month 13
        {2026, 3, 1, 0, -1},
    };
    for (const local_time& f : cases)
        EXPECT_EQ(local_to_utc(f), local_time_to_utc(f))
            << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute;
}

// Times as far off as 64 bits reach: each is the host's local time where the host can convert
// it, and is flagged, with the host's reason, where it cannot; nothing overflows on the way (the
// sanitizer build checks).
TEST(SetWritten, FarOffTimesAreConvertedOrFlagged)
{
    zone_guard guard;
    const std::int64_t stamps[] = {INT64_MIN,
                                   INT64_MIN + 1,
                                   -(std::int64_t{1} << 62) - 1,
                                   -68'000'000'000'000'000,
                                   -67'767'976'233'532'000,
                                   -1'000'000'000'000'000,
                                   1'000'000'000'000'000,
                                   67'767'976'233'316'000,
                                   67'768'036'191'676'799,
                                   68'000'000'000'000'000,
                                   std::int64_t{1} << 62,
                                   INT64_MAX};
    for (const char* zone : {"UTC", "<+1030>-10:30", "<-14>14"}) {
        use_zone(zone);
        written_start();
        for (std::int64_t stamp : stamps) {
            local_time written;
            errno = 0;
            bool known = set_written(stamp, written);
            int error = errno;
            local_time want;
            int second = 0;
            errno = 0;
            bool host = local_time_from_utc(stamp, want, second);
            int host_error = errno;
            EXPECT_EQ(known, host) << zone << " " << stamp;
            if (!host) {
                EXPECT_EQ(error, host_error) << stamp;
                EXPECT_NE(error, 0) << stamp;
                continue;
            }
            EXPECT_EQ(written.year, want.year) << zone << " " << stamp;
            EXPECT_EQ(written.month, want.month) << stamp;
            EXPECT_EQ(written.day, want.day) << stamp;
            EXPECT_EQ(written.hour, want.hour) << stamp;
            EXPECT_EQ(written.minute, want.minute) << stamp;
        }
    }
}

} // namespace
