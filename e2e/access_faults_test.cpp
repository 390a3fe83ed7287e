#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// One article per group, so that the pointer file fixes the order of everything shown. For an
// ordinary user, "unread" holds an article that cannot be read, and the next three groups cannot
// be walked in full. Listing a directory and stat'ing its files need no read permission on the
// files, so the unreadable article still counts where only its size and time matter.
struct locked_spool {
    temp_spool spool;
    locked_spool()
    {
        const char* groups[] = {"g", "unread", "locked", "nolist", "nosearch", "after"};
        std::string pointer;
        for (int i = 0; i < 6; ++i) {
            std::string number = std::to_string(i + 1);
            spool.add_article(std::string("news/") + groups[i], number,
                              "Message-ID: <" + number + "@x>\n");
            pointer += std::string(groups[i]) + " /spool/news/" + groups[i] + "\n";
        }
        spool.write_pointer(pointer);
        ::chmod(spool.host("news/unread/2").c_str(), 0);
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

const std::size_t article_size = std::string("Message-ID: <1@x>\n").size();

// Each command passes over what it cannot reach and goes on with the next group; only the
// history command, which reads the articles, reports the one it cannot open.
TEST(AccessFaultsEndToEnd, WhatCannotBeReadIsPassedOverOrReportedAndTheWalkGoesOn)
{
    locked_spool fixture;
    spool_guard guard(fixture.spool);
    run_result r = run_piped(fixture.as_user(), "sahe100000\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "hist_out:cant open file: Permission denied\n");
    const std::string active = "g 00001 00001 y\n"
                               "unread 00002 00002 y\n"
                               "locked 00000 00001 y\n"
                               "nolist 00000 00001 y\n"
                               "nosearch 00000 00001 y\n"
                               "after 00006 00006 y\n";
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "s\n" + stats_header + stats_line("g", article_size, 1, 1, 1) +
                  stats_line("unread", article_size, 1, 2, 2) + stats_line("locked", 0, 0, 1, 0) +
                  stats_line("nolist", 0, 0, 1, 0) + stats_line("nosearch", 0, 0, 1, 0) +
                  stats_line("after", article_size, 1, 6, 6) + stats_totals(3 * article_size, 3) +
                  prompt + "a\n" + active + prompt + "h\n.." + prompt + "e\n" + expire_question +
                  "\n\nNewsgroup: g\n1     OK  \n\nNewsgroup: unread\n2     OK  "
                  "\n\nNewsgroup: locked\n\n\nNewsgroup: nolist\n\n\nNewsgroup: nosearch\n"
                  "\n\nNewsgroup: after\n6     OK  " +
                  expire_totals(0, 0) + prompt + "x\n");
    EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/active"), active);
    EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/history"),
              history_line("<1@x>", "g", "1") + history_line("<6@x>", "after", "6"));
    EXPECT_TRUE(guard.untouched(r));
}

// Group paths that name something other than a directory: each is an empty group, and nothing
// is opened that could block (a FIFO) or never end (a device).
TEST(AccessFaultsEndToEnd, GroupPathsThatAreNotDirectoriesAreEmptyGroups)
{
    temp_spool spool;
    spool.add_article("news", "plainfile", "Message-ID: <file@x>\n");
    ASSERT_EQ(::mkfifo(spool.host("news/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", spool.host("news/zero").c_str()), 0);
    ASSERT_EQ(::symlink("loop", spool.host("news/loop").c_str()), 0);
    spool.add_article("news/g", "4", "Message-ID: <4@x>\n");
    spool.write_pointer("file /spool/news/plainfile\n"
                        "fifo /spool/news/fifo\n"
                        "device /spool/news/zero\n"
                        "loop /spool/news/loop\n"
                        "g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sahe0\nx");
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
                  stats_line("loop", 0, 0, 1, 0) + stats_line("g", article_size, 1, 4, 4) +
                  stats_totals(article_size, 1) + prompt + "a\n" + active + prompt + "h\n." +
                  prompt + "e\n" + expire_question +
                  "\n\nNewsgroup: file\n\n\nNewsgroup: fifo\n\n\nNewsgroup: device\n"
                  "\n\nNewsgroup: loop\n\n\nNewsgroup: g\n4     EXP " +
                  expire_totals(article_size, 1) + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), active);
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), history_line("<4@x>", "g", "4"));
    EXPECT_TRUE(guard.untouched(r));
}

// Entries of a group that are not ordinary files are passed over without being opened.
TEST(AccessFaultsEndToEnd, SpecialEntriesInAGroupArePassedOver)
{
    temp_spool spool;
    std::string dir = spool.add_group("news/g");
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    ASSERT_EQ(::mkfifo((dir + "/2").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/3").c_str()), 0);
    ASSERT_EQ(::symlink("4", (dir + "/4").c_str()), 0); // a loop
    ASSERT_EQ(::symlink("2", (dir + "/5").c_str()), 0); // to the FIFO
    ASSERT_EQ(::mkdir((dir + "/6").c_str(), 0755), 0);
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sahe0\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "s\n" + stats_header + stats_line("g", article_size, 1, 1, 1) +
                  stats_totals(article_size, 1) + prompt + "a\ng 00001 00001 y\n" + prompt +
                  "h\n." + prompt + "e\n" + expire_question + "\n\nNewsgroup: g\n1     EXP " +
                  expire_totals(article_size, 1) + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), history_line("<1@x>", "g", "1"));
    EXPECT_TRUE(guard.untouched(r));
}

// Every command that walks the spool stops with the fatal report when the pointer file is no
// regular file, and leaves its output file as far as it got (empty): never a wait for a FIFO's
// writer, never an endless read of a device. Newsgroup creation reads the pointer file itself
// first, reports it in its own words and goes back to the prompt.
TEST(AccessFaultsEndToEnd, PointerFileThatIsNoRegularFile)
{
    struct kind {
        const char* name;
        int (*make)(const std::string& path);
        const char* reason;
    };
    const kind kinds[] = {
        {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0755); },
         "Is a directory"},
        {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644); },
         "Not a regular file"},
        {"link to /dev/zero",
         [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()); },
         "Not a regular file"},
    };
    struct row {
        std::string keys, screen;
        bool walk;
        std::string output;
    };
    const row rows[] = {
        {"s", stats_header, true, ""},    {"a", "", true, "active"},
        {"h", "", true, "history"},       {"e5\n", expire_question, true, ""},
        {"c", prompt + "x\n", false, ""},
    };
    for (const kind& k : kinds) {
        for (const row& c : rows) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.keys);
            temp_spool spool;
            ASSERT_EQ(k.make(spool.host("news/pointer")), 0);
            spool_guard guard(spool);
            run_result r = run_piped(probed(spool), c.keys + "x", 20000);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.probe.exit_code, c.walk ? 1 : 0);
            EXPECT_EQ(r.err, (c.walk ? std::string("Can't open pointer file.: ")
                                     : std::string("Can't open /spool/news/pointer (oh oh): ")) +
                                 k.reason + "\n");
            EXPECT_EQ(after_greeting(r.out), menu + prompt + c.keys[0] + "\n" + c.screen);
            // No output file is made from a walk that could not begin.
            if (!c.output.empty()) {
                EXPECT_EQ(read_file(spool.tmp_dir() + "/" + c.output), "<missing>");
            }
            EXPECT_TRUE(guard.untouched(r));
        }
    }
}

// A pointer file that is a symbolic link to a regular file is read through the link.
TEST(AccessFaultsEndToEnd, PointerFileThatLinksToARegularFileIsRead)
{
    temp_spool spool;
    spool.add_article("news/g", "3", "Message-ID: <3@x>\n");
    spool.add_article("news", "pointer.real", "g /spool/news/g\n");
    ASSERT_EQ(::symlink("pointer.real", spool.host("news/pointer").c_str()), 0);
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "sax");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "s\n" + stats_header + stats_line("g", article_size, 1, 3, 3) +
                  stats_totals(article_size, 1) + prompt + "a\ng 00003 00003 y\n" + prompt + "x\n");
    EXPECT_TRUE(guard.untouched(r));
}

// A file name that holds a line end or another control byte cannot forge history lines: that
// article gets no line and is reported, and every line of /tmp/history is one article's.
TEST(AccessFaultsEndToEnd, FileNamesWithControlBytesGetNoHistoryLine)
{
    const std::string forged = "5\n<forged@x> 1260102 030400 forged";
    const std::string names[] = {forged, "6\r", "7\x1b[2J", "8\x7f", "9\t"};
    temp_spool spool;
    for (const std::string& name : names)
        spool.add_article("news/g", name, "Message-ID: <" + name.substr(0, 1) + "@x>\n");
    spool.add_article("news/g", "10", "Message-ID: <10@x>\n");
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    run_result r = run_piped(probed(spool), "hx");
    EXPECT_EQ(r.probe.exit_code, 0);
    std::string report;
    for (std::size_t i = 0; i < std::size(names); ++i)
        report += "hist_out:control character in file name: Invalid argument\n";
    EXPECT_EQ(r.err, report);
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "h\n." + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/history"), history_line("<10@x>", "g", "10"));
    EXPECT_TRUE(guard.untouched(r));
}

// Group and file names with control bytes reach a pipe and /tmp/active byte for byte; on a
// terminal each control character and each stray byte (a lone 0x9B is a CSI to a terminal that
// takes 8-bit controls) shows as one "?", so that a name cannot set the title or clear the
// screen, and the figures stay in their columns.
// Text as a terminal in its usual mode shows it: each line end as CR LF.
std::string on_tty(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

struct hostile_names {
    temp_spool spool;
    const std::string title = "t\x1b]0;x\x07";                  // sets the terminal's title
    const std::string c1 = std::string("c\xc2\x9b") + "2J\x7f"; // a C1 CSI in UTF-8, then DEL
    const std::string clear = "9\x1b[2J";                       // clears the screen
    const std::string csi = std::string("\x9b") + "2J";         // a CSI in one byte
    const std::string csi_article = std::string("5\x9b") + "2J";
    hostile_names()
    {
        spool.add_article("news/g1", clear, "Message-ID: <9@x>\n");
        spool.add_article("news/g2", "7\x01", "Message-ID: <7@x>\n");
        spool.add_article("news/g3", csi_article, "Message-ID: <5@x>\n");
        spool.write_pointer(title + " /spool/news/g1\n" + c1 + " /spool/news/g2\n" + csi +
                            " /spool/news/g3\n");
    }
};

TEST(AccessFaultsEndToEnd, NamesWithControlBytesPassThroughAPipeUnchanged)
{
    hostile_names fixture;
    spool_guard guard(fixture.spool);
    run_result r = run_piped(probed(fixture.spool), "sae0\nx");
    EXPECT_EQ(r.probe.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string active = fixture.title + " 00009 00009 y\n" + fixture.c1 +
                               " 00007 00007 y\n" + fixture.csi + " 00005 00005 y\n";
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "s\n" + stats_header +
                  stats_line(fixture.title, article_size, 1, 9, 9) +
                  stats_line(fixture.c1, article_size, 1, 7, 7) +
                  stats_line(fixture.csi, article_size, 1, 5, 5) +
                  stats_totals(3 * article_size, 3) + prompt + "a\n" + active + prompt + "e\n" +
                  expire_question + "\n\nNewsgroup: " + fixture.title + "\n" + fixture.clear +
                  " EXP \n\nNewsgroup: " + fixture.c1 +
                  "\n7\x01    EXP \n\nNewsgroup: " + fixture.csi + "\n" + fixture.csi_article +
                  "  EXP " + expire_totals(3 * article_size, 3) + prompt + "x\n");
    EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/active"), active);
    EXPECT_TRUE(guard.untouched(r));
}

TEST(AccessFaultsEndToEnd, NamesWithControlBytesShowAsQuestionMarksOnATerminal)
{
    hostile_names fixture;
    spool_guard guard(fixture.spool);
    pty_session tty(probed(fixture.spool));
    // One mark for each control character, the C1 one in two bytes included, and for the lone
    // byte: each name then takes its columns, and the figures stand where they always do.
    const std::string title = "t?]0;x?", c1 = "c?2J?", csi = "?2J";
    ASSERT_TRUE(take_steps(tty, {{"s", on_tty(stats_line(csi, article_size, 1, 5, 5))},
                                 {"a", csi + " 00005 00005 y\r\n"},
                                 {"e", "days? "},
                                 {"0\r", "Newsgroup: " + csi + "\r\n5?2J  EXP "}}));
    run_result r;
    ASSERT_TRUE(quit(tty, r));
    const std::string& screen = tty.screen;
    for (const std::string& shown :
         {on_tty(stats_line(title, article_size, 1, 9, 9)),
          on_tty(stats_line(c1, article_size, 1, 7, 7)), title + " 00009 00009 y\r\n",
          c1 + " 00007 00007 y\r\n", "Newsgroup: " + title + "\r\n9?[2J EXP ",
          "Newsgroup: " + c1 + "\r\n7?    EXP "}) {
        EXPECT_NE(screen.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(screen.find_first_of("\x1b\x07\x7f\x01\x9b"), std::string::npos);
    // The file keeps every byte.
    EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/active"), fixture.title + " 00009 00009 y\n" +
                                                                  fixture.c1 + " 00007 00007 y\n" +
                                                                  fixture.csi + " 00005 00005 y\n");
    EXPECT_TRUE(guard.untouched(r));
}

// The paths in reports, a group's directory and the active file that check reads, reach a
// terminal as names do: a control byte as "?". Through a pipe they keep every byte.
TEST(AccessFaultsEndToEnd, PathsInReportsShowAsQuestionMarksOnATerminal)
{
    temp_spool spool;
    const std::string dir = "news/\x1b[2Jdir";
    spool.add_article(dir, "1", "x");
    spool.write_pointer("g /spool/" + dir + "\n");
    const std::string active = "/spool/\x1b]0;owned\x07";
    // The walk left no file to open its directory with: the probe, the three standard streams
    // and the pointer file take the four there are.
    const std::string stats = "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && "
                              "eval \"exec $fd>&-\"; done; ulimit -n 4; exec " +
                              probed_program + " stats";
    const struct {
        sandbox_opts opts;
        std::string raw, shown;
    } cases[] = {
        {probed_shell(spool, stats), "Can't list /spool/" + dir + ": Too many open files",
         "Can't list /spool/news/?[2Jdir: Too many open files"},
        {probed_shell(spool, "exec " + probed_program + " check '" + active + "'"),
         "Can't open " + active + ": No such file or directory",
         "Can't open /spool/?]0;owned?: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        run_result piped = run_piped(c.opts, "");
        EXPECT_EQ(piped.err, c.raw + "\n");
        pty_session tty(c.opts);
        run_result r = tty.finish();
        EXPECT_NE(r.out.find(c.shown + "\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
    }
}

} // namespace
