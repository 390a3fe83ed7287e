#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/screens.h"
#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/temp_spool.h"

namespace {

// Each line of `err` is `line`.
testing::AssertionResult every_line_is(const std::string& err, const std::string& line)
{
    std::istringstream in(err);
    std::string got;
    while (std::getline(in, got))
        if (got != line)
            return testing::AssertionFailure() << "unexpected report: " << got;
    return testing::AssertionSuccess();
}

TEST(TmpFaultsEndToEnd, FullTmpIsReportedAndThePromptComesBack)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "x");
    // Some 40 KB of active lines.
    spool.write_pointer(same_dir_groups("group.with.a.rather.long.name.", 1000, "/spool/news/g"));
    spool_guard guard(spool);
    sandbox_opts opts = probed(spool);
    opts.tmp.clear();
    opts.tmp_size = "16384";
    // Twice: the command after a failed one starts afresh and fails the same way.
    run_result r = run_piped(opts, "aax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "Can't write /tmp/active: No space left on device\n"
                     "Can't write /tmp/active: No space left on device\n");
    EXPECT_NE(r.out.find("y\n" + prompt + "a\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("y\n" + prompt + "x\n")) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.probe.tmp, "active:f");
    EXPECT_TRUE(guard.untouched(r));
}

// What was planted at /tmp/active before "a" runs: it is removed and the file created afresh, or,
// where it cannot be removed, the creation is refused and reported. Nothing is followed.
TEST(TmpFaultsEndToEnd, WhatIsPlantedAtTheOutputIsNeverFollowed)
{
    enum plant { link_to_spool, link_to_tmp, dangling_link, fifo, directory, foreign_file };
    struct row {
        plant what;
        bool replaced; // else refused
    };
    const row rows[] = {
        {link_to_spool, true}, {link_to_tmp, true}, {dangling_link, true},
        {fifo, true},          {directory, false},  {foreign_file, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        if (c.what == foreign_file && ::geteuid() != 0)
            continue; // only root can hand a file to another user
        temp_spool spool;
        spool.add_article("news/g", "7", "seven");
        spool.write_pointer("g /spool/news/g\n");
        spool.write_file("tmp/victim", "victim\n");
        std::string active = spool.tmp_dir() + "/active";
        switch (c.what) {
        case link_to_spool: ASSERT_EQ(::symlink("/spool/news/pointer", active.c_str()), 0); break;
        case link_to_tmp: ASSERT_EQ(::symlink("/tmp/victim", active.c_str()), 0); break;
        case dangling_link: ASSERT_EQ(::symlink("/tmp/made-by-follow", active.c_str()), 0); break;
        case fifo: ASSERT_EQ(::mkfifo(active.c_str(), 0666), 0); break;
        case directory: spool.write_file("tmp/active/inside", "inside\n"); break;
        case foreign_file:
            spool.write_file("tmp/active", "theirs\n");
            ASSERT_EQ(::chown(active.c_str(), 1001, 1001), 0);
            break;
        }
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), "ax");
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "a\n" + (c.replaced ? "g 00007 00007 y\n" : "") + prompt + "x\n");
        if (c.replaced) {
            EXPECT_EQ(r.err, "");
            // A FIFO left in place must not be opened here either.
            struct stat st;
            bool regular = ::lstat(active.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            EXPECT_TRUE(regular);
            if (regular) {
                EXPECT_EQ(read_file(active), "g 00007 00007 y\n");
            }
        } else {
            EXPECT_EQ(r.err, "Can't open /tmp/active: File exists\n");
            EXPECT_EQ(read_file(active + "/inside"), "inside\n");
        }
        EXPECT_TRUE(guard.untouched(r));
    }
}

// An ordinary user cannot remove another user's file from a sticky /tmp: the creation is refused
// and reported, and that file stays as it was.
TEST(TmpFaultsEndToEnd, AnotherUsersFileInStickyTmpIsLeftAndReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand files to other users";
    temp_spool spool;
    spool.add_article("news/g", "7", "seven");
    spool.write_pointer("g /spool/news/g\n");
    std::string tmp = spool.tmp_dir();
    spool.write_file("tmp/active", "theirs\n");
    ASSERT_EQ(::chown((tmp + "/active").c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chown(tmp.c_str(), 1002, 1002), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    spool_guard guard(spool);
    sandbox_opts opts = probed(spool);
    opts.as_user = true;
    run_result r = run_piped(opts, "ax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "Can't open /tmp/active: File exists\n");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "a\n" + prompt + "x\n");
    EXPECT_EQ(guard.tmp_before, snapshot_tree(tmp)); // /tmp/active included
    EXPECT_TRUE(guard.untouched(r));
}

// Another process keeps planting symlinks and directories at /tmp/active while "a" runs again
// and again: each run either writes its own new file or reports the refused creation, and no
// planted link is ever written through.
TEST(TmpFaultsEndToEnd, PlantsRacingTheCommandAreNeverFollowed)
{
    temp_spool spool;
    spool.add_group("news/big");
    add_empty_files(spool.host("news/big"), 300);
    spool.write_pointer(same_dir_groups("g", 10, "/spool/news/big"));
    spool.write_file("tmp/victim", "victim\n");
    spool_guard guard(spool);
    std::string active = spool.tmp_dir() + "/active";
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        for (unsigned i = 0; !stop; ++i) {
            if (i % 3 == 0)
                ::symlink("/tmp/victim", active.c_str());
            else if (i % 3 == 1)
                ::symlink("/spool/news/pointer", active.c_str());
            else if (::mkdir(active.c_str(), 0755) == 0)
                ::rmdir(active.c_str());
            ::usleep(100); // let some runs through, so both outcomes occur
        }
    });
    run_result r = run_piped(probed(spool), std::string(40, 'a') + "x");
    stop = true;
    planter.join();
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_TRUE(every_line_is(r.err, "Can't open /tmp/active: File exists"));
    EXPECT_TRUE(r.out.ends_with(prompt + "x\n"));
    EXPECT_TRUE(guard.untouched(r));
}

} // namespace
