#include "spool/walk.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/tally.h"
#include "testing/temp_spool.h"

namespace {

TEST(SplitPointerLine, TakesNameOneSeparatorAndPath)
{
    struct row {
        std::string line, name, path;
    };
    const row rows[] = {
        {"alt.test /spool/news/alt/test\n", "alt.test", "/spool/news/alt/test"},
        {"crlf.group /g\r\n", "crlf.group", "/g"},  // the carriage return is whitespace
        {"tabbed\t/g\n", "tabbed", "/g"},
        {"only.a.name\n", "only.a.name", ""},
        {"no.line.end", "no.line.end", ""},
        {"two.blanks  /g\n", "two.blanks", ""},    // the second blank ends an empty path
        {"extra /g trailing words\n", "extra", "/g"},
        {" /g\n", "", "/g"},
        {"\n", "", ""},
        {std::string("nul /g\0tail\n", 12), "nul", "/g"},
    };
    for (const row& r : rows) {
        std::string name = "old", path = "old";
        split_pointer_line(r.line.data(), r.line.size(), name, path);
        EXPECT_EQ(name, r.name) << r.line;
        EXPECT_EQ(path, r.path) << r.line;
    }
}

TEST(SplitPointerLine, KeepsLongLinesWhole)
{
    std::string name(300, 'n'), path = "/" + std::string(5000, 'p');
    std::string line = name + " " + path + "\n";
    std::string got_name, got_path;
    split_pointer_line(line.data(), line.size(), got_name, got_path);
    EXPECT_EQ(got_name, name);
    EXPECT_EQ(got_path, path);
}

TEST(ArticleNumber, ParsesLikeADecimalNumber)
{
    struct row {
        const char* name;
        std::uint32_t n;
    };
    const row rows[] = {
        {"123", 123},     {"0042", 42},           {"abc", 0},
        {"12abc", 12},    {"70000", 70000},       {"4294967295", 4294967295u},
        {"4294967296", 0}, {" \t7", 7},           {"+8", 8},
        {"-1", 4294967295u}, {"", 0},             {".5", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(article_number(r.name), r.n) << '"' << r.name << '"';
}

std::vector<std::string> seen;

void note_group(group_rec& rec)
{
    seen.push_back(rec.name + "|" + rec.path);
}

TEST(WalkGroups, VisitsEveryLineInOrder)
{
    temp_spool spool;
    std::string long_name(1000, 'x');
    spool.write_pointer("a /one\nb /two\na /one\n" + long_name + " /long\nlast");
    seen.clear();
    group_rec rec;
    walk_groups(rec, note_group);
    EXPECT_EQ(seen, (std::vector<std::string>{"a|/one", "b|/two", "a|/one", long_name + "|/long",
                                              "last|"}));
}

TEST(WalkGroups, EmptyPointerFileVisitsNothing)
{
    temp_spool spool;
    spool.write_pointer("");
    seen.clear();
    group_rec rec;
    walk_groups(rec, note_group);
    EXPECT_TRUE(seen.empty());
}

TEST(WalkGroupsDeathTest, MissingPointerFileEndsWithStatusOne)
{
    temp_spool spool;
    group_rec rec;
    EXPECT_EXIT(walk_groups(rec, note_group), testing::ExitedWithCode(1),
                "^Can't open pointer file\\.: No such file or directory\n$");
}

TEST(WalkGroupsDeathTest, PointerFileThatIsADirectoryEndsWithStatusOne)
{
    temp_spool spool;
    ::mkdir((spool.root + "/spool/news/pointer").c_str(), 0755);
    group_rec rec;
    EXPECT_EXIT(walk_groups(rec, note_group), testing::ExitedWithCode(1),
                "^Can't open pointer file\\.: Is a directory\n$");
}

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
    spool.add_article("news/g", ".hidden", "ignored");
    spool.add_article("news/g/sub", "3", "in a subdirectory");
    spool.add_article("news/elsewhere", "9", "123456789");
    ASSERT_EQ(::symlink((spool.host("news/elsewhere/9")).c_str(), (dir + "/9").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/10").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/11").c_str(), 0644), 0);
    // The symlink to a regular file counts; the dangling one, the FIFO, the hidden file and the
    // subdirectory do not.
    EXPECT_EQ(tally_of(dir), (tally{166, 4, 1, 12}));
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
        {{"abc", "7"}, {2, 2, 0, 7}},  // a name without digits counts as article 0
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
        ASSERT_EQ(::truncate((dir + "/" + name).c_str(), 3LL << 30), 0);
    }
    EXPECT_EQ(tally_of(dir), (tally{6ULL << 30, 2, 1, 2}));
}

} // namespace
