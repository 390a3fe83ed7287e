#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/screens.h"
#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/temp_spool.h"

namespace {

// A spool whose second to fourth groups cannot be walked in full by an ordinary user, and an
// article that cannot be read. Directory listing and stat need no read permission on the
// article itself, so that article still counts.
struct locked_spool {
    temp_spool spool;
    locked_spool()
    {
        spool.add_article("news/g", "1", std::string(10, 'a'));
        spool.add_article("news/g", "2", std::string(20, 'b'));
        spool.add_article("news/locked", "5", "55555");
        spool.add_article("news/nolist", "6", "666666");
        spool.add_article("news/nosearch", "7", "7777777");
        spool.add_article("news/after", "3", "333");
        spool.write_pointer("g /spool/news/g\n"
                            "locked /spool/news/locked\n"
                            "nolist /spool/news/nolist\n"
                            "nosearch /spool/news/nosearch\n"
                            "after /spool/news/after\n");
        ::chmod(spool.host("news/g/2").c_str(), 0);
        ::chmod(spool.host("news/locked").c_str(), 0);
        ::chmod(spool.host("news/nolist").c_str(), 0300);   // search, but no listing
        ::chmod(spool.host("news/nosearch").c_str(), 0600); // listing, but no stat
    }
    sandbox_opts as_user() const
    {
        sandbox_opts opts = probed(spool);
        opts.as_user = true;
        return opts;
    }
};

TEST(AccessFaultsEndToEnd, GroupsThatCannotBeWalkedCountAsEmptyAndTheWalkGoesOn)
{
    locked_spool fixture;
    spool_guard guard(fixture.spool);
    run_result r = run_piped(fixture.as_user(), "sx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header +
                                         stats_line("g", 30, 2, 1, 2) +
                                         stats_line("locked", 0, 0, 1, 0) +
                                         stats_line("nolist", 0, 0, 1, 0) +
                                         stats_line("nosearch", 0, 0, 1, 0) +
                                         stats_line("after", 3, 1, 3, 3) + stats_totals(33, 3) +
                                         prompt + "x\n");
    EXPECT_TRUE(guard.untouched(r));
}

TEST(AccessFaultsEndToEnd, ActiveFileListsUnwalkableGroupsAsEmpty)
{
    locked_spool fixture;
    spool_guard guard(fixture.spool);
    run_result r = run_piped(fixture.as_user(), "ax");
    const std::string lines = "g 00002 00001 y\n"
                              "locked 00000 00001 y\n"
                              "nolist 00000 00001 y\n"
                              "nosearch 00000 00001 y\n"
                              "after 00003 00003 y\n";
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "a\n" + lines + prompt + "x\n");
    EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/active"), lines);
    EXPECT_TRUE(guard.untouched(r));
}

// Group paths that name something other than a directory: each is an empty group, and nothing
// is opened that could block (a FIFO) or never end (a device).
TEST(AccessFaultsEndToEnd, GroupPathsThatAreNotDirectoriesAreEmptyGroups)
{
    temp_spool spool;
    spool.add_article("news", "plainfile", "not a directory\n");
    ASSERT_EQ(::mkfifo(spool.host("news/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", spool.host("news/zero").c_str()), 0);
    ASSERT_EQ(::symlink("loop", spool.host("news/loop").c_str()), 0);
    spool.add_article("news/g", "4", "four");
    spool.write_pointer("file /spool/news/plainfile\n"
                        "fifo /spool/news/fifo\n"
                        "device /spool/news/zero\n"
                        "loop /spool/news/loop\n"
                        "g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string active = "file 00000 00001 y\n"
                               "fifo 00000 00001 y\n"
                               "device 00000 00001 y\n"
                               "loop 00000 00001 y\n"
                               "g 00004 00004 y\n";
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "s\n" + stats_header + stats_line("file", 0, 0, 1, 0) +
                  stats_line("fifo", 0, 0, 1, 0) + stats_line("device", 0, 0, 1, 0) +
                  stats_line("loop", 0, 0, 1, 0) + stats_line("g", 4, 1, 4, 4) +
                  stats_totals(4, 1) + prompt + "a\n" + active + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), active);
    EXPECT_TRUE(guard.untouched(r));
}

// Entries of a group that are not ordinary files are passed over without being opened.
TEST(AccessFaultsEndToEnd, SpecialEntriesInAGroupArePassedOver)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    spool.add_article("news/g", "1", "one");
    ASSERT_EQ(::mkfifo((dir + "/2").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/3").c_str()), 0);
    ASSERT_EQ(::symlink("4", (dir + "/4").c_str()), 0);  // a loop
    ASSERT_EQ(::symlink("2", (dir + "/5").c_str()), 0);  // to the FIFO
    ASSERT_EQ(::mkdir((dir + "/6").c_str(), 0755), 0);
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header +
                                         stats_line("g", 3, 1, 1, 1) + stats_totals(3, 1) +
                                         prompt + "a\ng 00001 00001 y\n" + prompt + "x\n");
    EXPECT_TRUE(guard.untouched(r));
}

// Every command that walks the spool stops with the fatal report when the pointer file is a
// directory, and leaves its output file as far as it got (empty).
TEST(AccessFaultsEndToEnd, PointerFileThatIsADirectoryEndsEveryWalkingCommand)
{
    struct row {
        std::string key, screen, output;
    };
    const row rows[] = {
        {"s", stats_header, ""},
        {"a", "", "active"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.key);
        temp_spool spool;
        ASSERT_EQ(::mkdir(spool.host("news/pointer").c_str(), 0755), 0);
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), c.key + "x");
        EXPECT_EQ(r.probe.exit_code, 1);
        EXPECT_EQ(r.err, "Can't open pointer file.: Is a directory\n");
        EXPECT_EQ(after_greeting(r.out), menu + prompt + c.key + "\n" + c.screen);
        if (!c.output.empty()) {
            EXPECT_EQ(read_file(spool.tmp_dir() + "/" + c.output), "");
        }
        EXPECT_TRUE(guard.untouched(r));
    }
}

} // namespace
