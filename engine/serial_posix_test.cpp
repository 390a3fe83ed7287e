#include "engine/serial.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "engine/fetch.h"
#include "spool/records.h"
#include "testing/entries.h"
#include "testing/temp_spool.h"

namespace {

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
    ASSERT_EQ(add_every_kind(spool, "g", "3", "1"), 1);

    std::vector<std::string> names[3];
    int n = 0;
    for (walk_fetch fetch : {walk_fetch::names, walk_fetch::stat, walk_fetch::head}) {
        group_rec rec;
        rec.fetch = fetch;
        opened.clear();
        ASSERT_TRUE(serial_walk(dir, rec.fetch, rec.prepare, note_opened, rec));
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
    EXPECT_FALSE(serial_walk(spool.host("missing"), rec.fetch, rec.prepare, note_opened, rec));
}

} // namespace
