/*
 * Builds small spools, runs cmd_stats on them and compares everything it prints with the text
 * expected. Each run writes articles of known sizes and numbers, then a pointer file that pairs
 * group names with directories, and captures both output streams. The first test covers the
 * figures and totals, the second the filling of the name field on a screen and through a pipe. The
 * second switches the shared fake_term to a screen and has to switch it back.
 */
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Precision 0: zeros print as blanks in their fields, and article 0 as a blank First.
TEST(CmdStats, PrintsOneLinePerGroupAndTheTotals)
{
    // After the name field of 53 come the size in 8 columns, then count, first and last in 6 each.
    // The totals take 12 and 6, so blank ones are 18 spaces.
    const struct {
        const char* what;
        void (*fill)(temp_spool& spool);
        std::string lines; // below the header
    } cases[] = {
        {"groups of every kind, one listed twice",
         [](temp_spool& spool) {
             // Added out of order: 100 + 50 + 7 = 157 bytes in 3 articles, first 1, last 12.
             spool.add_article("news/alt/test", "1", std::string(100, 'a'));
             spool.add_article("news/alt/test", "12", std::string(50, 'b'));
             spool.add_article("news/alt/test", "5", std::string(7, 'c'));
             spool.add_group("news/comp/empty");
             spool.add_article("news/rec/big", "70000", std::string(10, 'd'));
             spool.add_article("news/rec/big", "65000", std::string(20, 'e'));
             // A name that is no number still counts, as article 0: 10 + 3 = 13 bytes in 2 files,
             // last 7.
             spool.add_article("news/junk", "abc", std::string(10, 'f'));
             spool.add_article("news/junk", "7", std::string(3, 'g'));
             // A group listed twice is summed twice: 157 + 30 + 13 + 157 = 357 bytes and 3 + 2 + 2
             // + 3 = 10 articles. The directory of misc.missing is never made, and its line equals
             // that of an empty group.
             spool.write_pointer("alt.test " + spool.host("news/alt/test") + "\n" + "comp.empty " +
                                 spool.host("news/comp/empty") + "\n" + "misc.missing " +
                                 spool.host("news/misc/missing") + "\n" + "rec.big " +
                                 spool.host("news/rec/big") + "\n" + "junk.names " +
                                 spool.host("news/junk") + "\r\n" + "alt.test " +
                                 spool.host("news/alt/test") + "\n");
         },
         "alt.test                                                  157     3     1    12\n"
         "comp.empty                                                              1      \n"
         "misc.missing                                                            1      \n"
         "rec.big                                                    30     2 65000 70000\n"
         "junk.names                                                 13     2           7\n"
         "alt.test                                                  157     3     1    12\n"
         "\n\t\t\t\t\t\t         357    10\n"},
        {"an empty pointer file: blank totals", [](temp_spool& spool) { spool.write_pointer(""); },
         "\n\t\t\t\t\t\t" + std::string(18, ' ') + "\n"},
        {"a long name pushes the line right",
         [](temp_spool& spool) {
             spool.add_article("news/g", "3", "xyz");
             spool.write_pointer(std::string(60, 'n') + " " + spool.host("news/g") + "\n");
         },
         std::string(60, 'n') + "       3     1     3     3\n" +
             "\n\t\t\t\t\t\t           3     1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The blank totals of the second case also show that the first case's 357 is not carried
        // over.
        temp_spool spool;
        c.fill(spool);
        group_rec rec;
        std::string reply;
        screen_text screen = capture([&] { cmd_stats(rec, reply); });
        EXPECT_EQ(screen.out, stats_header + c.lines);
        EXPECT_EQ(screen.err, "");
    }
}

// On a screen the name is shown as it can be seen, and its field is filled to 53 columns of the
// screen, whatever bytes its characters take: the figures stand in the same columns on every
// line. Through a pipe the field counts bytes, every byte of the name as it is.
TEST(CmdStats, FiguresStandInTheSameColumnsOnAScreenWhateverTheNameHolds)
{
    struct row {
        std::string name, shown;
        int columns; // that the shown name takes
    };
    // The two wide characters take 2 columns each, 4 for their 6 bytes, and a combining accent
    // takes none. The + after \x9b is needed: a 2 directly behind it would be read as part of the
    // hex escape.
    const row rows[] = {
        {"plain", "plain", 5},
        {"gr\xc3\xbcn", "gr\xc3\xbcn", 4},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 4},
        {"e\xcc\x81t\xc3\xa9", "e\xcc\x81t\xc3\xa9", 3},
        {std::string("\x9b") + "2J", "?2J", 3},
        {std::string("c\xc2\x9b") + "2J\x7f", "c?2J?", 5},
    };
    temp_spool spool;
    spool.add_article("news/g", "3", "xyz");
    std::string pointer;
    for (const row& r : rows)
        pointer += r.name + " " + spool.host("news/g") + "\n";
    spool.write_pointer(pointer);
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "screen" : "pipe");
        std::string want = stats_header;
        for (const row& r : rows) {
            // The 6-byte name of 4 columns gets 49 spaces on a screen and 47 through a pipe.
            if (screen)
                want += r.shown + std::string(53 - r.columns, ' ');
            else
                want += r.name + std::string(53 - r.name.size(), ' ');
            want += "       3     1     3     3\n";
        }
        // Six names lead to the same 3-byte article: 6 * 3 = 18 bytes, 6 articles.
        want += "\n\t\t\t\t\t\t          18     6\n";
        fake_term.screen = screen;
        group_rec rec;
        std::string reply;
        screen_text shown = capture([&] { cmd_stats(rec, reply); });
        fake_term.screen = false;
        EXPECT_EQ(shown.out, want);
    }
}

} // namespace
