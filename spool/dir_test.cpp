#include "spool/dir.h"

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/fs.h"
#include "spool/listing.h"
#include "spool/local_time.h"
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

TEST(ListSerial, WrittenIsTheHostsLocalTimeInEveryZone)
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
        ASSERT_TRUE(list_serial(dir, note_entry, rec));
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

// Times as far off as 64 bits reach: each is the host's local time where the host can convert
// it, and is flagged, with the host's reason, where it cannot; nothing overflows on the way (the
// sanitizer build checks).
TEST(SetWritten, FarOffTimesAreConvertedOrFlagged)
{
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
            art_entry entry;
            entry.stamp = stamp;
            set_written(entry);
            std::time_t t = static_cast<std::time_t>(stamp);
            std::tm tm{};
            bool host = ::localtime_r(&t, &tm) != nullptr;
            EXPECT_EQ(entry.written_known, host) << zone << " " << stamp;
            if (!host) {
                EXPECT_EQ(entry.time_error, EOVERFLOW) << stamp;
                continue;
            }
            EXPECT_EQ(entry.written.year, std::int64_t{tm.tm_year} + 1900) << zone << " " << stamp;
            EXPECT_EQ(entry.written.month, tm.tm_mon + 1) << stamp;
            EXPECT_EQ(entry.written.day, tm.tm_mday) << stamp;
            EXPECT_EQ(entry.written.hour, tm.tm_hour) << stamp;
            EXPECT_EQ(entry.written.minute, tm.tm_min) << stamp;
        }
    }
    use_zone("UTC");
}

struct opened_entry {
    std::string name;
    std::string head;  // the head the walk read
    int handle;
};
std::vector<opened_entry> opened;

void note_opened(const art_entry& entry, group_rec&)
{
    opened.push_back({entry.name, std::string(entry.head, entry.head_size), entry.handle});
}

// Every fetch lists the same articles; the head fetch hands each one's first bytes, a symlink's
// through the link, and keeps a handle open only on a file longer than the head, closed after
// the visit.
TEST(ListSerial, EachFetchListsTheSameArticlesAndTheHeadFetchReadsThem)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "one");
    const std::string long_one(head_bytes + 10, 'L');
    spool.add_article("g", "2", long_one);
    spool.add_article("g", ".hidden", "no");
    spool.add_group("g/sub");
    ASSERT_EQ(::symlink("1", (dir + "/3").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/4").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/5").c_str(), 0644), 0);

    std::vector<std::string> names[3];
    int n = 0;
    for (walk_fetch fetch : {walk_fetch::names, walk_fetch::stat, walk_fetch::head}) {
        group_rec rec;
        rec.fetch = fetch;
        opened.clear();
        ASSERT_TRUE(list_serial(dir, note_opened, rec));
        for (const opened_entry& e : opened)
            names[n].push_back(e.name);
        std::sort(names[n].begin(), names[n].end());
        ++n;
    }
    EXPECT_EQ(names[0], (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(names[1], names[0]);
    EXPECT_EQ(names[2], names[0]);
    for (const opened_entry& e : opened) {
        if (e.name == "2") {
            EXPECT_EQ(e.head, long_one.substr(0, head_bytes));
            EXPECT_GE(e.handle, 0);
            EXPECT_EQ(::fcntl(e.handle, F_GETFD), -1) << "left open";
        } else {
            EXPECT_EQ(e.head, "one") << e.name;
            EXPECT_EQ(e.handle, -1) << e.name;
        }
    }
    group_rec rec;
    EXPECT_FALSE(list_serial(spool.host("missing"), note_opened, rec));
}

// dir_open_file hands a handle only to the regular file that was listed: not to a FIFO, a
// directory or a device, and not through a symlink for a name the directory called regular,
// nor to another file than the one stat saw.
TEST(DirOpenFile, OpensOnlyTheListedRegularFileAndNeverBlocks)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "one");
    spool.add_article("g", "2", "two");
    ASSERT_EQ(::symlink("1", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    spool.add_group("g/sub");
    dir_stream* d = dir_open(dir);
    ASSERT_TRUE(d);
    file_info one, two, info;
    ASSERT_TRUE(dir_stat(d, "1", one));
    ASSERT_TRUE(dir_stat(d, "2", two));
    EXPECT_TRUE(one.regular);
    EXPECT_EQ(one.size, 3u);
    EXPECT_EQ(one.mtime, fixture_mtime);
    EXPECT_FALSE(one.id == two.id);

    int h = dir_open_file(d, "1", dir_kind::regular, nullptr, info);
    ASSERT_GE(h, 0);
    EXPECT_EQ(info.id, one.id);
    char buf[8];
    EXPECT_EQ(fs_read(h, buf, sizeof buf), 3);
    fs_close(h);
    h = dir_open_file(d, "link", dir_kind::check, &one, info);
    EXPECT_GE(h, 0);
    fs_close(h);

    EXPECT_EQ(dir_open_file(d, "link", dir_kind::regular, nullptr, info), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(dir_open_file(d, "link", dir_kind::check, &two, info), dir_not_article);
    EXPECT_EQ(dir_open_file(d, "zero", dir_kind::check, &one, info), dir_not_article);
    EXPECT_EQ(dir_open_file(d, "fifo", dir_kind::check, nullptr, info), dir_not_article);
    EXPECT_EQ(dir_open_file(d, "fifo", dir_kind::regular, nullptr, info), dir_not_article);
    EXPECT_EQ(dir_open_file(d, "sub", dir_kind::regular, nullptr, info), dir_not_article);
    EXPECT_EQ(dir_open_file(d, "gone", dir_kind::regular, nullptr, info), -1);
    EXPECT_EQ(errno, ENOENT);
    dir_close(d);
}

// The directory read names each visible entry once with the kind it can tell.
TEST(DirRead, NamesEachVisibleEntryWithItsKind)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "one");
    spool.add_article("g", ".hidden", "no");
    ASSERT_EQ(::symlink("1", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    spool.add_group("g/sub");
    dir_stream* d = dir_open(dir);
    ASSERT_TRUE(d);
    std::vector<std::string> seen_items;
    dir_item item;
    dir_step step;
    while ((step = dir_read(d, item)) == dir_step::item) {
        const char* kind = item.kind == dir_kind::regular ? "regular"
                           : item.kind == dir_kind::check ? "check"
                                                          : "other";
        seen_items.push_back(std::string(item.name) + " " + kind);
    }
    EXPECT_EQ(step, dir_step::end);
    dir_close(d);
    std::sort(seen_items.begin(), seen_items.end());
    // A file system that gives no types says "check" for all of them.
    if (seen_items.size() == 4 && seen_items[0] != "1 check") {
        EXPECT_EQ(seen_items, (std::vector<std::string>{"1 regular", "fifo other", "link check",
                                                       "sub other"}));
    }
    EXPECT_EQ(seen_items.size(), 4u);
    errno = 0;
    EXPECT_EQ(dir_open(spool.host("missing")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
