#include "spool/dir.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_spool.h"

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

// Sets TZ for this process, or unsets it for an empty value.
void use_zone(const std::string& tz)
{
    if (tz.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

TEST(DirList, WrittenIsTheHostsLocalTimeInEveryZone)
{
    // Moments around daylight-saving changes of whole and half hours, fixed offsets that are no
    // whole hours, dates before 1970 and after 2038, a historical offset with seconds and a leap
    // second, each with mtimes every 1027 seconds for about two and a half days either side; and
    // days 4096 days apart, which share a slot of the listing's cache of days.
    const std::int64_t moments[] = {1772953200, 1793512800, 1775314800, 1791041400, -315619200,
                                    -1025748000, 1483228826, 4107542400};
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
    for (const char* file : {"Europe/Amsterdam", "right/UTC", "America/New_York"})
        if (::access((std::string("/usr/share/zoneinfo/") + file).c_str(), R_OK) == 0)
            zones.push_back(file);
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    for (const std::string& zone : zones) {
        use_zone(zone);
        listed.clear();
        group_rec rec;
        ASSERT_TRUE(dir_list(dir, note_entry, rec));
        ASSERT_EQ(listed.size(), count);
        std::size_t wrong = 0;
        for (const seen_entry& e : listed) {
            std::time_t t = static_cast<std::time_t>(e.stamp);
            std::tm tm{};
            ASSERT_TRUE(::localtime_r(&t, &tm));
            bool same = e.written.year == tm.tm_year + 1900 && e.written.month == tm.tm_mon + 1 &&
                        e.written.day == tm.tm_mday && e.written.hour == tm.tm_hour &&
                        e.written.minute == tm.tm_min;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << zone << ": stamp " << e.stamp << " gave " << e.written.year
                              << "-" << e.written.month << "-" << e.written.day << " "
                              << e.written.hour << ":" << e.written.minute;
        }
        EXPECT_EQ(wrong, 0u) << zone;
    }
    use_zone(saved);
}

struct opened_entry {
    std::string name;
    int handle;
    std::string head;  // the first bytes read through the handle
};
std::vector<opened_entry> opened;

void note_opened(const art_entry& entry, group_rec&)
{
    opened_entry e{entry.name, entry.handle, ""};
    char buf[16];
    if (entry.handle >= 0) {
        ssize_t n = ::read(entry.handle, buf, sizeof buf);
        if (n > 0)
            e.head.assign(buf, static_cast<std::size_t>(n));
    }
    opened.push_back(e);
}

TEST(DirListOpen, VisitsTheSameFilesWithAHandleOnEachRegularOne)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "one");
    spool.add_article("g", "2", "two, longer");
    spool.add_article("g", ".hidden", "no");
    spool.add_group("g/sub");
    ASSERT_EQ(::symlink("1", (dir + "/3").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/4").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/5").c_str(), 0644), 0);

    group_rec rec;
    listed.clear();
    ASSERT_TRUE(dir_list(dir, note_entry, rec));
    opened.clear();
    ASSERT_TRUE(dir_list_open(dir, note_opened, rec));
    ASSERT_EQ(opened.size(), listed.size());
    ASSERT_EQ(opened.size(), 3u);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const opened_entry& e = opened[i];
        EXPECT_EQ(e.name, listed[i].name);
        if (e.name == "3") {
            // Reached through a symlink: listed, but left for the visitor to open.
            EXPECT_EQ(e.handle, -1);
        } else {
            EXPECT_GE(e.handle, 0) << e.name;
            EXPECT_EQ(e.head, e.name == "1" ? "one" : "two, longer");
            // The listing closed it after the visit.
            EXPECT_EQ(::fcntl(e.handle, F_GETFD), -1) << e.name;
        }
    }
    EXPECT_FALSE(dir_list_open(spool.host("missing"), note_opened, rec));
}

} // namespace
