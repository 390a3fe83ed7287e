#include "engine/serial.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "engine/fetch.h"
#include "spool/records.h"
#include "testing/entries.h"
#include "testing/open_files.h"
#include "testing/page_cache.h"
#include "testing/temp_spool.h"

namespace {

struct opened_entry {
    std::string name;
    std::string head; // the head the walk read
    int handle;
};
std::vector<opened_entry> opened;

void note_opened(const art_entry& entry, group_rec&)
{
    opened.push_back({entry.name, std::string(entry.head, entry.head_size), entry.handle});
}

// Every fetch lists the same articles; the head fetch hands each one's first bytes, a symlink's
// through the link, and keeps a handle open only on a file longer than the head, closed after
// the visit: one entry at a time, and in runs, with room for a run and with room for two files
// only (the run then stops at each handle left open).
TEST(ListSerial, EachFetchListsTheSameArticlesAndTheHeadFetchReadsThem)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    spool.add_article("g", "1", "one");
    const std::string long_one(head_bytes + 10, 'L');
    spool.add_article("g", "2", long_one);
    ASSERT_EQ(add_every_kind(spool, "g", "3", "1"), 1);
    for (int i = 10; i < 30; ++i)
        spool.add_article("g", std::to_string(i), i % 2 ? "one" : long_one);

    int files_before = open_files();
    for (int files : {0, 4, 64}) {
        SCOPED_TRACE(std::to_string(files) + " files free");
        std::vector<std::string> names[3];
        int n = 0;
        for (walk_fetch fetch : {walk_fetch::names, walk_fetch::stat, walk_fetch::head}) {
            group_rec rec;
            rec.fetch = fetch;
            opened.clear();
            ASSERT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_opened, rec, files));
            for (const opened_entry& e : opened)
                names[n].push_back(e.name);
            std::sort(names[n].begin(), names[n].end());
            ++n;
        }
        EXPECT_EQ(names[0].size(), 23u);
        EXPECT_EQ(names[1], names[0]);
        EXPECT_EQ(names[2], names[0]);
        for (const opened_entry& e : opened) {
            int number = std::stoi(e.name);
            if (number == 2 || (number >= 10 && number % 2 == 0)) {
                EXPECT_EQ(e.head, long_one.substr(0, head_bytes)) << e.name;
                EXPECT_GE(e.handle, 0) << e.name;
                EXPECT_EQ(::fcntl(e.handle, F_GETFD), -1) << e.name << " left open";
            } else {
                EXPECT_EQ(e.head, "one") << e.name;
                EXPECT_EQ(e.handle, -1) << e.name;
            }
        }
        EXPECT_EQ(open_files(), files_before) << "a file left open";
    }
    group_rec rec;
    EXPECT_FALSE(serial_walk(spool.host("missing"), rec.fetch, rec.prepare, note_opened, rec, 0));
}

// With room for runs, the heads of a cold directory are read as their first pages, their reads
// in flight together, not as the kernel's read-ahead of each file: at most the one file looked
// at first has more of it in memory.
TEST(ListSerial, ColdHeadsAreReadInRunsAsTheirFirstPage)
{
    temp_spool spool;
    std::string dir = spool.add_group("g");
    constexpr std::size_t size = 16 * head_bytes;
    constexpr int articles = 40;
    for (int i = 0; i < articles; ++i)
        spool.add_article("g", std::to_string(i),
                          std::string(size, static_cast<char>('a' + i % 26)));
    std::size_t past_head = page_cache_past(head_bytes - 1);
    for (int i = 0; i < articles; ++i) {
        std::string path = dir + "/" + std::to_string(i);
        page_cache_evict(path);
        if (page_cache_holds(path, 0, size) != 0 || past_head >= size)
            GTEST_SKIP() << "this file system keeps the pages in memory, or cannot tell";
    }
    group_rec rec;
    rec.fetch = walk_fetch::head;
    opened.clear();
    ASSERT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_opened, rec, 64));
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(articles));
    int read_ahead = 0;
    for (const opened_entry& e : opened) {
        EXPECT_EQ(e.head, std::string(head_bytes, static_cast<char>('a' + std::stoi(e.name) % 26)));
        read_ahead += page_cache_holds(dir + "/" + e.name, past_head, size) == 1;
    }
    EXPECT_LE(read_ahead, 1);
}

} // namespace
