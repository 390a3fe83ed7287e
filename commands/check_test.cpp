/*
 * Plants known groups in a temporary spool, runs check_active over active files that agree with
 * them or differ in chosen ways, and compares status, screen output and error output exactly. The
 * table-driven test runs the comparison twice on the same spool, printing and then only counting,
 * and uses the printed lines of the first run to verify the counters of the second. Two smaller
 * tests feed check_active the file that cmd_active has just written, and paths that cannot be read
 * as a file. The groups must be planted before either command runs, because both read the spool's
 * directories.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/temp_spool.h"

namespace {

// Groups of every kind that a server's active file meets: articles 1 to 3, a group whose
// articles run past its high mark after a crash, one that expiry thinned from the bottom, an
// empty one, one whose directory is missing, and one with article 4 among files that are named
// by no article number ("s" and "a" count them, as article 0 or by their leading digits; check
// compares articles only).
void add_groups(temp_spool& spool)
{
    for (const char* n : {"1", "2", "3"})
        spool.add_article("news/ok", n, "x");
    // Article 12 is the highest here, so a line with high mark 10 is reported while 12 or 99999
    // passes.
    for (const char* n : {"10", "11", "12"})
        spool.add_article("news/crash", n, "x");
    // Article 5 is the lowest, so low marks 1, 2 and 5 pass and 6 is reported.
    for (const char* n : {"5", "6", "7"})
        spool.add_article("news/thin", n, "x");
    spool.add_group("news/empty");
    // Just "4" counts as an article for check, so 4 is both the lowest and the highest: marks "4
    // 0" agree, and "4 5" gives a low mark finding.
    for (const char* n : {"core", "4", "12.old", "0", "+5", " 7", "007x"})
        spool.add_article("news/junk", n, "x");
    // The order of these lines matters: check_active reports groups that have no active line in
    // this order, as the case with an empty file expects. The directory for g.gone is named here
    // but never created.
    spool.write_pointer("g.ok " + spool.host("news/ok") + "\ng.crash " + spool.host("news/crash") +
                        "\ng.thin " + spool.host("news/thin") + "\ng.empty " +
                        spool.host("news/empty") + "\ng.gone " + spool.host("news/gone") +
                        "\ng.junk " + spool.host("news/junk") + "\n");
}

struct checked {
    int status;
    std::string out, err;
};

checked run_check(const std::string& path)
{
    group_rec rec;
    // check_active returns 0, 1 or 2, so -1 cannot be mistaken for one of its results if the call
    // never stores a status.
    int status = -1;
    screen_text screen = capture([&] { status = check_active(rec, path); });
    return {status, screen.out, screen.err};
}

// The lines of an active file that agrees with add_groups, as a server writes them: ten digits.
const std::string agreeing = "g.ok 0000000003 0000000001 y\n"
                             "g.crash 0000000012 0000000010 y\n"
                             "g.thin 0000000007 0000000005 m\n"
                             "g.empty 0000000000 0000000001 y\n"
                             "g.gone 0000000000 0000000001 n\n"
                             "g.junk 0000000004 0000000000 =g.ok\n";

TEST(CheckActive, FindsEachPlantedDifferenceAndNothingElse)
{
    // In the inputs, substr(29) drops the first line of the agreeing file: "g.ok", two ten-digit
    // fields, the flag, three blanks and the newline make 29 bytes. The string holding a NUL is
    // built with its length, 15, because a plain literal would end at the NUL. Expected output has
    // unreadable and repeated lines first, in line order, then groups without a line, then lines
    // without a group. For a repeated group the first line's marks are compared: the later
    // "g.crash 1 1" lines add no high mark finding.
    const struct {
        const char* what;
        std::string active;
        std::string out;
        int status;
    } cases[] = {
        {"ten-digit fields that agree", agreeing, "", 0},
        {"five-digit fields, tabs, blanks and CR LF",
         "g.ok 00003 00001 y\ng.crash\t00012  00010 y\r\ng.thin 7 5 y\ng.empty 00000 00001 y\n"
         "g.gone 00000 00001 y\ng.junk 00004 00000 y",
         "", 0},
        {"numbers of any width",
         "g.ok 000000000000000000000000000003 01 y\ng.crash 99999 10 y\n"
         "g.thin 18446744073709551615 2 y\ng.empty 5 6 y\ng.gone 0 1 y\ng.junk 4 0 y\n",
         "", 0},
        {"low marks below the lowest article, as expiry leaves them, and marks of an empty group",
         "g.ok 3 0 y\ng.crash 12 1 y\ng.thin 7 1 y\ng.empty 99 100 y\ng.gone 7 3 y\ng.junk 4 0 y\n",
         "", 0},
        {"a high mark below articles on disk, the crash case",
         "g.ok 0000000003 0000000001 y\ng.crash 0000000010 0000000010 y\n"
         "g.thin 0000000006 0000000005 y\ng.empty 0 1 y\ng.gone 0 1 y\ng.junk 4 0 y\n",
         "g.crash: articles above the high mark: high mark 10, highest article 12\n"
         "g.thin: articles above the high mark: high mark 6, highest article 7\n",
         1},
        {"a low mark above the lowest article",
         "g.ok 3 2 y\ng.crash 12 10 y\ng.thin 7 0000000006 y\ng.empty 0 1 y\ng.gone 0 1 y\n"
         "g.junk 4 5 y\n",
         "g.ok: low mark above the lowest article: low mark 2, lowest article 1\n"
         "g.thin: low mark above the lowest article: low mark 6, lowest article 5\n"
         "g.junk: low mark above the lowest article: low mark 5, lowest article 4\n",
         1},
        {"both marks of one group", "g.ok 2 3 y\n" + agreeing.substr(29),
         "g.ok: articles above the high mark: high mark 2, highest article 3\n"
         "g.ok: low mark above the lowest article: low mark 3, lowest article 1\n",
         1},
        {"groups missing on either side, and a group twice and three times",
         "old.group 0000000010 0000000001 y\n" + agreeing.substr(29) +
             "g.crash 1 1 y\nbad\ng.crash 1 1 y\nold.group 1 1 y\nnew.group 1 1 y\n",
         "g.crash: twice in the active file: lines 2 and 7\n"
         "line 8: cannot be read: no high mark\n"
         "g.crash: twice in the active file: lines 2 and 9\n"
         "old.group: twice in the active file: lines 1 and 10\n"
         "g.ok: not in the active file\n"
         "old.group: not in the pointer file: line 1\n"
         "new.group: not in the pointer file: line 11\n",
         1},
        {"lines that cannot be read, by their numbers",
         agreeing +
             "\nlone\ntwo 1\nthree 1 2\nfive 1 2 y z\nx 1a 2 y\nx 1 -2 y\n"
             "x 18446744073709551616 1 y\nx 1 99999999999999999999999 y\n" +
             std::string("nul 1 1 y\0tail\n", 15) + "long " + std::string(9000, '1') + " 1 y\n",
         "line 7: cannot be read: empty\n"
         "line 8: cannot be read: no high mark\n"
         "line 9: cannot be read: no low mark\n"
         "line 10: cannot be read: no flags\n"
         "line 11: cannot be read: more than four fields\n"
         "line 12: cannot be read: high mark is not a number\n"
         "line 13: cannot be read: low mark is not a number\n"
         "line 14: cannot be read: high mark out of range\n"
         "line 15: cannot be read: low mark out of range\n"
         "line 16: cannot be read: holds a NUL byte\n"
         "line 17: cannot be read: longer than 8192 bytes\n",
         1},
        {"an empty file", "",
         "g.ok: not in the active file\ng.crash: not in the active file\n"
         "g.thin: not in the active file\ng.empty: not in the active file\n"
         "g.gone: not in the active file\ng.junk: not in the active file\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spool for each case keeps one case's active file and groups from affecting the
        // next.
        temp_spool spool;
        add_groups(spool);
        spool.write_file("active.in-use", c.active);
        // Taken after the active file is written and before the check runs, so a difference
        // afterwards comes from the check itself.
        auto before = spool.snapshot();
        std::string before_file = read_bytes(spool.root + "/active.in-use");
        checked r = run_check(spool.root + "/active.in-use");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_bytes(spool.root + "/active.in-use"), before_file);
        EXPECT_EQ(spool.snapshot(), before);

        // A run that only counts prints nothing, and counts each line under its kind.
        group_rec rec;
        active_differences found;
        int status = -1;
        // The third argument turns printing off; the differences then show only in the status and
        // in found.
        screen_text quiet = capture(
            [&] { status = check_active(rec, spool.root + "/active.in-use", false, &found); });
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(status, c.status);
        auto lines_with = [&](const char* words) {
            std::uint64_t n = 0;
            // The search resumes one byte past the start of the last match; without the step it
            // would find the same match forever.
            for (std::size_t at = 0; (at = r.out.find(words, at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        EXPECT_EQ(found.unreadable, lines_with(": cannot be read: "));
        EXPECT_EQ(found.twice, lines_with(": twice in the active file: "));
        EXPECT_EQ(found.not_in_active, lines_with(": not in the active file\n"));
        EXPECT_EQ(found.not_in_pointer, lines_with(": not in the pointer file: "));
        EXPECT_EQ(found.above_high, lines_with(": articles above the high mark: "));
        EXPECT_EQ(found.low_above_lowest, lines_with(": low mark above the lowest article: "));
    }
}

TEST(CheckActive, TheFileThatActiveWritesAgreesWithTheSpool)
{
    temp_spool spool;
    add_groups(spool);
    group_rec rec;
    std::string reply;
    // Must come before run_check, which reads the file this command writes. The captured screen
    // text is dropped, as only the file matters here.
    capture([&] { cmd_active(rec, reply); });
    checked r = run_check(paths.active);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Expects status 2 with empty output. Had the unreadable file been treated as an empty one, the
// planted groups would each be printed as not in the active file, with status 1.
TEST(CheckActive, AFileThatCannotBeOpenedIsTroubleAndNothingIsWalked)
{
    temp_spool spool;
    add_groups(spool);
    spool.add_group("a-directory");
    // The first pair spells out its type so that the list's element type can be deduced. A
    // directory is expected to be reported in the same "Can't open" form as a missing file, with
    // only the reason differing.
    for (const auto& [rel, reason] :
         {std::pair<std::string, std::string>{"none", "No such file or directory"},
          {"spool/a-directory", "Is a directory"}}) {
        checked r = run_check(spool.root + "/" + rel);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Can't open " + spool.root + "/" + rel + ": " + reason + "\n");
    }
}

} // namespace
