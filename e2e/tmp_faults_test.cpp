#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

const char* const outputs[] = {"active", "history", "pointer"};

// One group with one article, and what each writing command makes of it.
void add_fixture(temp_spool& spool)
{
    spool.add_article("news/g", "7", "Message-ID: <7@x>\n");
    spool.write_pointer("g /spool/news/g\n");
}
const std::string create_input = "cnew\n/p\nn\n";
const std::string create_screen =
    "c\nNewsgroup name ? Path for news storage ? View files generated ? ";

// All of /tmp taken up: every writing command reports its failure and the next one runs; the
// commands that only report go on working.
TEST(TmpFaultsEndToEnd, FullTmpIsReportedByEachCommandAndTheSessionGoesOn)
{
    temp_spool spool;
    const std::string article = "Message-ID: <" + std::string(40, 'i') + ">\n";
    spool.add_article("news/g", "1", article);
    // Some 40 KB of active, history and pointer lines each.
    spool.write_pointer(same_dir_groups("group.with.a.rather.long.name.", 1000, "/spool/news/g"));
    spool_guard guard(spool);
    sandbox_opts opts = probed(spool);
    opts.tmp.clear();
    opts.tmp_size = "16384";
    // Newsgroup creation fails at the copy of the pointer file, before it asks anything.
    run_result r = run_piped(opts, "aahce0\nsx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "Can't write /tmp/active: No space left on device\n"
                     "Can't write /tmp/active: No space left on device\n"
                     "Can't write /tmp/history: No space left on device\n"
                     "Can't write /tmp/pointer: No space left on device\n");
    EXPECT_NE(r.out.find("Bytes in expired files"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(stats_totals(1000 * article.size(), 1000) + prompt + "x\n"))
        << r.out.substr(r.out.size() - 300);
    // Nothing that could be written only in part is put in place, and nothing of it stays.
    EXPECT_EQ(r.probe.tmp, "");
    EXPECT_TRUE(guard.untouched(r));
}

// What was planted at the three outputs before the commands run: each is removed and its file
// created afresh, or, where it cannot be removed, the creation is refused and reported with the
// reason the removal failed. Nothing planted is followed, written through or opened.
TEST(TmpFaultsEndToEnd, WhatIsPlantedAtTheOutputsIsNeverFollowed)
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
        add_fixture(spool);
        spool.write_file("tmp/victim", "victim\n");
        for (std::string name : outputs) {
            std::string at = spool.tmp_dir() + "/" + name;
            switch (c.what) {
            case link_to_spool:
                ASSERT_EQ(::symlink(name == "history" ? "/spool/news/g/7" : "/spool/news/pointer",
                                    at.c_str()),
                          0);
                break;
            case link_to_tmp:
                ASSERT_EQ(::symlink("/tmp/victim", at.c_str()), 0);
                break;
            case dangling_link:
                ASSERT_EQ(::symlink(("/tmp/made-through-" + name).c_str(), at.c_str()), 0);
                break;
            case fifo:
                ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
                break;
            case directory:
                spool.write_file("tmp/" + name + "/inside", "inside\n");
                break;
            case foreign_file:
                spool.write_file("tmp/" + name, "theirs\n");
                ASSERT_EQ(::chown(at.c_str(), 1001, 1001), 0);
                break;
            }
        }
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), "ah" + (c.replaced ? create_input : "c") + "x");
        EXPECT_EQ(r.probe.exit_code, 0);
        if (c.replaced) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(after_greeting(r.out), menu + prompt + "a\ng 00007 00007 y\n" + prompt +
                                                 "h\n." + prompt + create_screen + prompt + "x\n");
            const std::string want[] = {"g 00007 00007 y\nnew 00000 00001 y\n",
                                        history_line("<7@x>", "g", "7"),
                                        "g /spool/news/g\nnew /p\n"};
            for (int i = 0; i < 3; ++i) {
                // A FIFO left in place must not be opened here either.
                std::string at = spool.tmp_dir() + "/" + outputs[i];
                struct stat st;
                bool regular = ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                EXPECT_TRUE(regular) << outputs[i];
                if (regular) {
                    EXPECT_EQ(read_file(at), want[i]);
                }
            }
        } else {
            EXPECT_EQ(r.err, "Can't open /tmp/active: Is a directory\n"
                             "hist_out:cant output file: Is a directory\n"
                             "Can't open /tmp/pointer: Is a directory\n");
            EXPECT_EQ(after_greeting(r.out),
                      menu + prompt + "a\n" + prompt + "h\n" + prompt + "c\n" + prompt + "x\n");
            EXPECT_EQ(guard.tmp_before, snapshot_tree(spool.tmp_dir()));
        }
        EXPECT_TRUE(guard.untouched(r));
    }
}

// An ordinary user cannot remove another user's files from a sticky /tmp that neither owns: each
// creation is refused and reported with the removal's reason, and those files stay as they were.
TEST(TmpFaultsEndToEnd, AnotherUsersFilesInStickyTmpAreLeftAndReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand files to other users";
    temp_spool spool;
    add_fixture(spool);
    std::string tmp = spool.tmp_dir();
    for (std::string name : outputs) {
        spool.write_file("tmp/" + name, "theirs\n");
        ASSERT_EQ(::chown((tmp + "/" + name).c_str(), 1001, 1001), 0);
    }
    ASSERT_EQ(::chown(tmp.c_str(), 1002, 1002), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    spool_guard guard(spool);
    sandbox_opts opts = probed(spool);
    opts.as_user = true;
    // Each file is made whole, and then may not take the place of the one there.
    run_result r = run_piped(opts, "ahcnew\n/p\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "Can't open /tmp/active: Operation not permitted\n"
                     "hist_out:cant output file: Operation not permitted\n"
                     "Can't open /tmp/pointer: Operation not permitted\n");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "a\ng 00007 00007 y\n" + prompt + "h\n." +
                                         prompt + "c\nNewsgroup name ? Path for news storage ? " +
                                         prompt + "x\n");
    EXPECT_EQ(guard.tmp_before, snapshot_tree(tmp)); // the three files included
    EXPECT_TRUE(guard.untouched(r));
}

// A /tmp on a file system mounted read-only: whether an old output is there (which cannot be
// removed) or not (which cannot be created), each command reports that the file system is
// read-only, and what was there stays.
TEST(TmpFaultsEndToEnd, ReadOnlyTmpIsReportedAsSuchWithOrWithoutOldFiles)
{
    for (bool old_files : {true, false}) {
        SCOPED_TRACE(old_files ? "old files" : "empty");
        temp_spool spool;
        add_fixture(spool);
        if (old_files)
            for (std::string name : outputs)
                spool.write_file("tmp/" + name, "old " + name + "\n");
        spool_guard guard(spool);
        sandbox_opts opts = probed(spool);
        opts.tmp_read_only = true;
        run_result r = run_piped(opts, "ahcx");
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(r.err, "Can't open /tmp/active: Read-only file system\n"
                         "hist_out:cant output file: Read-only file system\n"
                         "Can't open /tmp/pointer: Read-only file system\n");
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "a\n" + prompt + "h\n" + prompt + "c\n" + prompt + "x\n");
        EXPECT_EQ(guard.tmp_before, snapshot_tree(spool.tmp_dir()));
        EXPECT_TRUE(guard.untouched(r));
    }
}

// Another process keeps planting symlinks and directories at /tmp/active and /tmp/history while
// "a" and "h" run again and again: each run either writes its own new file or reports the
// refused creation, and no planted link is ever written through.
TEST(TmpFaultsEndToEnd, PlantsRacingTheCommandsAreNeverFollowed)
{
    temp_spool spool;
    spool.add_group("news/big");
    add_empty_files(spool.host("news/big"), 300);
    spool.write_pointer(same_dir_groups("g", 10, "/spool/news/big"));
    spool.write_file("tmp/victim", "victim\n");
    spool_guard guard(spool);
    const std::string at[] = {spool.tmp_dir() + "/active", spool.tmp_dir() + "/history"};
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        for (unsigned i = 0; !stop; ++i) {
            const char* path = at[i % 2].c_str();
            if (i % 3 == 0)
                ::symlink("/tmp/victim", path);
            else if (i % 3 == 1)
                ::symlink("/spool/news/pointer", path);
            else if (::mkdir(path, 0755) == 0)
                ::rmdir(path);
            ::usleep(100); // let some runs through, so both outcomes occur
        }
    });
    std::string keys;
    for (int i = 0; i < 20; ++i)
        keys += "ah";
    run_result r = run_piped(probed(spool), keys + "x");
    stop = true;
    planter.join();
    EXPECT_EQ(r.probe.exit_code, 0);
    std::istringstream reports(r.err);
    for (std::string line; std::getline(reports, line);)
        EXPECT_TRUE(line == "Can't open /tmp/active: File exists" ||
                    line == "hist_out:cant output file: File exists" ||
                    line == "Can't open /tmp/active: Is a directory" ||
                    line == "hist_out:cant output file: Is a directory")
            << line;
    EXPECT_TRUE(r.out.ends_with(prompt + "x\n"));
    EXPECT_TRUE(guard.untouched(r));
}

// While newsgroup creation waits for the new group's name, someone plants a symlink at
// /tmp/active, which the command has not written yet: it is removed, not followed.
TEST(TmpFaultsEndToEnd, LinkPlantedWhileAQuestionWaitsIsNotFollowed)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_file("tmp/victim", "victim\n");
    spool_guard guard(spool);
    pty_session tty(probed(spool));
    ASSERT_TRUE(tty.expect("Spindrel> "));
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("c");
    ASSERT_TRUE(tty.expect("Newsgroup name ? "));
    ASSERT_EQ(::symlink("/tmp/victim", (spool.tmp_dir() + "/active").c_str()), 0);
    tty.send("new\n");
    ASSERT_TRUE(tty.expect("Path for news storage ? "));
    tty.send("/p\n");
    ASSERT_TRUE(tty.expect("View files generated ? "));
    tty.send("n\n");
    run_result r;
    ASSERT_TRUE(quit(tty, r));
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), "g 00007 00007 y\nnew 00000 00001 y\n");
    EXPECT_TRUE(guard.untouched(r));
}

// Four runs of "a" and four of "h" at once, into the same /tmp: each file is always one whole
// run's, and no temporary of any of them is left.
TEST(TmpFaultsEndToEnd, RunsAtOnceLeaveOneWholeFileEachTime)
{
    temp_spool spool;
    std::string pointer, active, history;
    for (int g = 0; g < 300; ++g) {
        std::string number = std::to_string(g);
        std::string name = "group." + number, dir = "news/g" + number;
        std::string id = std::string("<").append(number).append("@x>");
        spool.add_article(dir, "1", "Message-ID: " + id + "\n");
        pointer += name + " /spool/" + dir + "\n";
        active += name + " 00001 00001 y\n";
        history += history_line(id, name, "1");
    }
    spool.write_pointer(pointer);
    sandbox_opts opts = sandbox_for(spool.root);
    opts.command = {"/bin/bash", "-c",
                    "for i in 1 2 3 4; do /sut/spindrel active >/dev/null & "
                    "/sut/spindrel history >/dev/null & done; wait"};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        run_result r = run_piped(opts, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), active);
        EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), history);
        EXPECT_EQ(snapshot_tree(spool.tmp_dir()).size(), 2u);
    }
}

} // namespace
