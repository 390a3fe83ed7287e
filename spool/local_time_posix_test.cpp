#include "spool/local_time.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

local_time fields_of(std::int64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

TEST(ClockFromLocal, GivesATimeWhoseLocalMinuteIsTheFieldsInEveryZone)
{
    // Around daylight-saving changes of a whole and of half an hour, where an hour is skipped or
    // comes twice, and in zones of fixed odd offsets; the same fields are converted in every
    // zone in turn, so what one zone's conversions left behind must not leak into the next.
    std::vector<std::string> zones = {
        "UTC",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0545>-5:45",
        "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
    };
    for (const char* file : {"Europe/Berlin", "right/UTC"})
        if (::access((std::string("/usr/share/zoneinfo/") + file).c_str(), R_OK) == 0)
            zones.push_back(file);
    const std::int64_t moments[] = {1772953200, 1793512800, 1775314800, 1791041400, 1483228826,
                                    -315619200};
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    for (const std::string& zone : zones) {
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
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
    ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

TEST(ClockFromLocal, NormalisesOutOfRangeFieldsAsTheHostDoes)
{
    const local_time cases[] = {
        {2026, 1, 1, 0, 75},    // minutes past the hour
        {2026, 2, 30, 12, 0},   // a day past the month's end
        {2026, 13, 1, 0, 0},    // month 13
        {2026, 3, 1, 0, -1},
    };
    for (const local_time& f : cases) {
        std::tm tm{};
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month - 1;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_isdst = -1;
        EXPECT_EQ(local_to_utc(f), static_cast<std::int64_t>(std::mktime(&tm)))
            << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute;
    }
}

} // namespace
