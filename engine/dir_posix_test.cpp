#include "engine/dir.h"

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/fetch.h"
#include "spool/fs.h"
#include "testing/temp_spool.h"

namespace {

// A stat tells a symlink it followed, and the names a file has; the home of a link's file is the
// directory that holds it by its own name, through chains of links, relative or absolute.
TEST(DirLinkHome, FindsTheDirectoryThatHoldsTheFileByItsOwnName)
{
    temp_spool spool;
    std::string a = spool.add_group("a");
    std::string b = spool.add_group("b");
    spool.add_article("a", "1", "one");
    spool.add_article("a", ".hidden", "h");
    ASSERT_EQ(::link((a + "/1").c_str(), (b + "/hard").c_str()), 0);
    const char* const links[][2] = {{"../a/1", "rel"},         {"rel", "chain"},
                                    {"../b/chain", "chain2"},  {"../a/.hidden", "hidden"},
                                    {"../a/none", "dangling"}, {"loop", "loop"}};
    for (const auto& l : links)
        ASSERT_EQ(::symlink(l[0], (b + "/" + l[1]).c_str()), 0);
    ASSERT_EQ(::symlink((a + "/1").c_str(), (b + "/abs").c_str()), 0);
    file_id a_id, b_id;
    ASSERT_TRUE(dir_path_identity(a, a_id));
    ASSERT_TRUE(dir_path_identity(b, b_id));
    EXPECT_FALSE(a_id == b_id);

    dir_stream* d = dir_open(b);
    ASSERT_TRUE(d);
    file_info hard, rel;
    ASSERT_TRUE(dir_stat(d, "hard", hard));
    ASSERT_TRUE(dir_stat(d, "rel", rel));
    EXPECT_FALSE(hard.via_link);
    EXPECT_EQ(hard.links, 2u);
    EXPECT_TRUE(rel.via_link);
    EXPECT_EQ(rel.links, 2u);
    EXPECT_EQ(rel.id, hard.id);
    dir_close(d);

    for (const char* name : {"rel", "chain", "chain2", "abs", "hidden"}) {
        SCOPED_TRACE(name);
        file_id home;
        bool listed = true;
        ASSERT_TRUE(dir_link_home(b, name, home, listed));
        EXPECT_EQ(home, a_id);
        EXPECT_EQ(listed, std::string(name) != "hidden");
    }
    for (const char* name : {"dangling", "loop", "hard"}) {
        file_id home;
        bool listed;
        EXPECT_FALSE(dir_link_home(b, name, home, listed)) << name;
    }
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
    EXPECT_EQ(dir_file_read(h, buf, sizeof buf), 3);
    dir_file_close(h);
    h = dir_open_file(d, "link", dir_kind::check, &one, info);
    EXPECT_GE(h, 0);
    dir_file_close(h);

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
        EXPECT_EQ(seen_items,
                  (std::vector<std::string>{"1 regular", "fifo other", "link check", "sub other"}));
    }
    EXPECT_EQ(seen_items.size(), 4u);
    errno = 0;
    EXPECT_EQ(dir_open(spool.host("missing")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Streams and their batches kept between opens go to one thread at a time: threads that open,
// read and close directories at once, more of them than streams are kept, each read their own
// directory whole, every time.
TEST(DirRead, ThreadsOpeningAtOnceEachReadTheirOwnDirectory)
{
    constexpr int threads = 8;
    constexpr int articles = 40;
    temp_spool spool;
    std::vector<std::string> dirs;
    for (int t = 0; t < threads; ++t) {
        std::string group = "g";
        group += std::to_string(t);
        dirs.push_back(spool.add_group(group));
        for (int a = 1; a <= articles; ++a)
            spool.add_article(group, std::to_string(t * 1000 + a), "x");
    }
    ASSERT_TRUE(dir_keep(threads / 2, threads / 2));
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                dir_stream* d = round % 2 ? dir_open(dirs[t]) : dir_open_files(dirs[t]);
                if (!d) {
                    ++wrong[t];
                    continue;
                }
                if (round % 2) {
                    int seen = 0;
                    dir_item item;
                    while (dir_read(d, item) == dir_step::item)
                        seen += std::stoi(item.name) / 1000 == t;
                    wrong[t] += seen != articles;
                }
                dir_close(d);
            }
        });
    for (std::thread& r : running)
        r.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
    EXPECT_TRUE(dir_keep(0, 0));
}

} // namespace
