/*
 * Tests how check_history tells two files with one identifier apart, and how it counts each kind
 * of difference. Each test lays out the common groups in a fresh temp_spool, adds news/b/9 as a
 * second carrier of an identifier, writes history.in-use and runs the check on it. What the check
 * found comes back as printed lines or as the counters of history_differences.
 */
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/history_lines.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Two files with one identifier are told apart by their identities, which the POSIX host's
// listing and fetch give for every article (Windows' search gives none).

TEST(CheckHistory, NamesTheSecondFileOfAnIdentifier)
{
    // In the first case g.b/9 has a line that agrees with it, so the shared identifier is the only
    // difference; in the second it lacks a line too, and both are reported.
    const struct {
        const char* what;
        std::string history;
        std::string extra_article;
        std::string out;
    } cases[] = {
        {"an identifier carried by a second file, with a line and without",
         agreeing_history + "<2@x> 1260102 030400 g.b/9\n", "Message-ID: <2@x>\n",
         "<2@x>: carried by two files: g.a/2 and g.b/9\n"},
        {"the same, the second file without a line", agreeing_history, "Message-ID: <1@x>\n",
         "g.b/9: not in the history: <1@x>\n<1@x>: carried by two files: g.a/1 and g.b/9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_spool spool;
        add_history_groups(spool);
        spool.add_article("news/b", "9", c.extra_article);
        spool.write_file("history.in-use", c.history);
        checked_history r = run_history_check(spool.root + "/history.in-use");
        EXPECT_EQ(sorted_lines(r.out), sorted_lines(c.out));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(CheckHistory, CountsTheDifferencesByKind)
{
    temp_spool spool;
    add_history_groups(spool);
    spool.add_article("news/b", "9", "Message-ID: <1@x>\n");
    spool.write_file("history.in-use", "junk\n<old@x> 1260102 030400 g.a/2\n"
                                       "<3@x> 1260102 030400 g.a/3\n<2@x> 1260102 030400 g.a/2\n"
                                       "<gone@x> 1260102 030400 g.a/7\n");
    checked_history r = run_history_check(spool.root + "/history.in-use");
    EXPECT_EQ(r.status, 1);
    const history_differences& f = r.found;
    EXPECT_EQ(f.unreadable, 1u);
    EXPECT_EQ(f.twice, 1u);
    EXPECT_EQ(f.other_identifier, 1u);
    EXPECT_EQ(f.no_identifier, 1u);
    EXPECT_EQ(f.missing, 4u); // g.a/1, g.b/4, g.b/core, g.b/9
    // g.b/9 counts here as well as under missing, since it repeats the <1@x> of g.a/1.
    EXPECT_EQ(f.two_files, 1u);
    EXPECT_EQ(f.gone, 1u);
}

// Records lie in blocks of some thousands: lines far into the file settle their articles as the
// first ones do.
TEST(CheckHistory, LinesFarIntoALongFileSettleTheirArticles)
{
    temp_spool spool;
    add_history_groups(spool);
    std::string history;
    for (int i = 0; i < 10000; ++i)
        history += "<gone." + std::to_string(i) + "@x> 1260102 030400 g.a/" +
                   std::to_string(100 + i) + "\n";
    spool.write_file("history.in-use", history + agreeing_history + "<x@x> 1260102 030400 g.b/9\n");
    spool.add_article("news/b", "9", "Message-ID: <2@x>\n");
    group_rec rec;
    history_differences found;
    int status = -1;
    // With false as the third argument the differences are counted in found but not printed.
    screen_text screen = capture(
        [&] { status = check_history(rec, spool.root + "/history.in-use", false, &found); });
    EXPECT_EQ(screen.out, "");
    EXPECT_EQ(screen.err, "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(found.gone, 10000u);
    // The last line gives <x@x> for g.b/9, which carries <2@x> as g.a/2 does: one article, two
    // kinds of difference.
    EXPECT_EQ(found.other_identifier, 1u);
    EXPECT_EQ(found.two_files, 1u);
    EXPECT_EQ(found.missing + found.twice + found.unreadable + found.no_identifier, 0u);
}

} // namespace
