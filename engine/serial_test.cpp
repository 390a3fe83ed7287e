#include "engine/serial.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/local_time.h"
#include "spool/records.h"
#include "testing/temp_spool.h"
#include "testing/zone.h"

namespace {

struct seen_entry {
    std::string name;
    std::int64_t stamp;
    local_time written;
};
std::vector<seen_entry> listed;

void note_entry(const art_entry& entry, group_rec&)
{
    listed.push_back({entry.name, entry.stamp, entry.written});
}

std::string shown(const local_time& w)
{
    return std::to_string(w.year) + "-" + std::to_string(w.month) + "-" + std::to_string(w.day) +
           " " + std::to_string(w.hour) + ":" + std::to_string(w.minute);
}

TEST(ListSerial, WrittenIsTheHostsLocalTimeInEveryZone)
{
    // Moments around daylight-saving changes of whole and half hours, fixed offsets that are no
    // whole hours, dates before 1970 and after 2038, a historical offset with seconds and a leap
    // second, each with mtimes every 1027 seconds for about two and a half days either side; and
    // days 4096 days apart, which share a slot of the listing's cache of days.
    zone_guard guard;
    const std::int64_t moments[] = {1772953200, 1793512800,  1775314800, 1791041400,
                                    -315619200, -1025748000, 1483228826, 4107542400};
    temp_spool spool;
    std::string dir = spool.add_group("g");
    std::size_t count = 0;
    for (std::int64_t moment : moments)
        for (int k = -200; k <= 200; ++k)
            spool.add_article("g", std::to_string(count++), "x", moment + k * 1027);
    for (int j = 1; j <= 3; ++j)
        spool.add_article("g", std::to_string(count++), "x", 1772953200 + j * 4096 * 86400LL);

    std::vector<std::string> zones = {
        "UTC",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0545>-5:45",
        "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
        "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
    };
    // Zone files, where the host has them: an offset with seconds before 1937, leap seconds.
    std::error_code ec;
    for (const char* file : {"Europe/Amsterdam", "right/UTC", "America/New_York"})
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + file, ec))
            zones.push_back(file);
    for (const std::string& zone : zones) {
        use_zone(zone);
        listed.clear();
        group_rec rec;
        ASSERT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_entry, rec, 0));
        ASSERT_EQ(listed.size(), count);
        std::size_t wrong = 0;
        for (const seen_entry& e : listed) {
            local_time want;
            int second = 0;
            ASSERT_TRUE(local_time_from_utc(e.stamp, want, second));
            if (shown(e.written) != shown(want) && ++wrong <= 5)
                ADD_FAILURE() << zone << ": stamp " << e.stamp << " gave " << shown(e.written)
                              << ", not " << shown(want);
        }
        EXPECT_EQ(wrong, 0u) << zone;
    }
}

TEST(ListSerial, WrittenIsTheLastWriteInLocalTimeFollowingTz)
{
    zone_guard guard;
    struct zone_case {
        const char* tz;
        local_time want;
    };
    // fixture_mtime is 2026-01-02 03:04:05 UTC.
    const zone_case cases[] = {
        {"UTC", {2026, 1, 2, 3, 4}},
        {"EST5", {2026, 1, 1, 22, 4}},
        {"XYZ-10", {2026, 1, 2, 13, 4}},
    };
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "x");
    for (const zone_case& c : cases) {
        use_zone(c.tz);
        listed.clear();
        group_rec rec;
        ASSERT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_entry, rec, 0));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].stamp, fixture_mtime) << c.tz;
        EXPECT_EQ(shown(listed[0].written), shown(c.want)) << c.tz;
    }
}

TEST(ListSerial, MissingDirectoryFailsWithEnoent)
{
    temp_spool spool;
    group_rec rec;
    errno = 0;
    EXPECT_FALSE(serial_walk(spool.host("none"), rec.fetch, rec.prepare, note_entry, rec, 0));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
