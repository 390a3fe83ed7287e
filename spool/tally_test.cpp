#include "spool/tally.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/entries.h"
#include "testing/temp_spool.h"
#include "testing/utf8.h"

namespace {

struct tally {
    std::uint64_t size, arts;
    std::uint32_t first, last;
    bool operator==(const tally&) const = default;
};

std::ostream& operator<<(std::ostream& os, const tally& t)
{
    return os << "size " << t.size << " arts " << t.arts << " first " << t.first << " last "
              << t.last;
}

tally tally_of(const std::string& dir)
{
    group_rec rec;
    rec.path = dir;
    rec.first = 77; // leftovers from an earlier group must not matter
    rec.last = 77;
    rec.size = 77;
    tally_group(rec);
    return {rec.size, rec.arts, rec.first, rec.last};
}

TEST(TallyGroup, CountsOrdinaryFilesOnly)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    spool.add_article("news/g", "1", std::string(100, 'a'));
    spool.add_article("news/g", "12", std::string(50, 'b'));
    spool.add_article("news/g", "5", std::string(7, 'c'));
    spool.add_article("news/elsewhere", "9", "123456789");
    std::uint32_t links = add_every_kind(spool, "news/g", "9", spool.host("news/elsewhere/9"));
    // A symlink to a regular file counts; a dangling one, one to a device, a FIFO, a hidden file
    // and a subdirectory do not.
    EXPECT_EQ(tally_of(dir), (tally{157 + 9 * links, 3 + links, 1, 12}));
}

TEST(TallyGroup, KeepsFullArticleNumbers)
{
    temp_spool spool;
    struct row {
        std::vector<std::string> names;
        tally want;
    };
    const row rows[] = {
        {{"70000", "65536"}, {2, 2, 65536, 70000}},
        {{"65000", "65001"}, {2, 2, 65000, 65001}},
        {{"abc", "7"}, {2, 2, 0, 7}},        // a name without digits counts as article 0
        {{"-3", "7"}, {2, 2, 0, 7}},         // and so does a negative number: never 4294967293
        {{"4294967301", "7"}, {2, 2, 0, 7}}, // or one beyond 32 bits: never 5
        {{"4294967295", "+8"}, {2, 2, 8, 4294967295u}},
        {{"4000000000"}, {1, 1, 4000000000u, 4000000000u}},
        {{}, {0, 0, 1, 0}},
    };
    int n = 0;
    for (const row& r : rows) {
        std::string rel = "news/t" + std::to_string(n++);
        std::string dir = spool.add_group(rel);
        for (const std::string& name : r.names)
            spool.add_article(rel, name, "x");
        EXPECT_EQ(tally_of(dir), r.want) << rel;
    }
}

TEST(TallyGroup, MissingDirectoryIsAnEmptyGroup)
{
    temp_spool spool;
    EXPECT_EQ(tally_of(spool.host("news/not/there")), (tally{0, 0, 1, 0}));
}

TEST(TallyGroup, SizesAddUpPastFourGibibytes)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/big");
    // Sparse files: large sizes without the disk space.
    for (const char* name : {"1", "2"}) {
        spool.add_article("news/big", name, "");
        std::error_code ec;
        std::filesystem::resize_file(u8(dir + "/" + name), 3ULL << 30, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    EXPECT_EQ(tally_of(dir), (tally{6ULL << 30, 2, 1, 2}));
}

} // namespace
