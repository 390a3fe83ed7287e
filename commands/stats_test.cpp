#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Precision 0: zeros print as blanks in their fields, and article 0 as a blank First.
TEST(CmdStats, PrintsOneLinePerGroupAndTheTotals)
{
    const struct {
        const char* what;
        void (*fill)(temp_spool& spool);
        std::string lines; // below the header
    } cases[] = {
        {"groups of every kind, one listed twice",
         [](temp_spool& spool) {
             spool.add_article("news/alt/test", "1", std::string(100, 'a'));
             spool.add_article("news/alt/test", "12", std::string(50, 'b'));
             spool.add_article("news/alt/test", "5", std::string(7, 'c'));
             spool.add_group("news/comp/empty");
             spool.add_article("news/rec/big", "70000", std::string(10, 'd'));
             spool.add_article("news/rec/big", "65000", std::string(20, 'e'));
             spool.add_article("news/junk", "abc", std::string(10, 'f'));
             spool.add_article("news/junk", "7", std::string(3, 'g'));
             spool.write_pointer("alt.test " + spool.host("news/alt/test") + "\n" +
                                 "comp.empty " + spool.host("news/comp/empty") + "\n" +
                                 "misc.missing " + spool.host("news/misc/missing") + "\n" +
                                 "rec.big " + spool.host("news/rec/big") + "\n" +
                                 "junk.names " + spool.host("news/junk") + "\r\n" +
                                 "alt.test " + spool.host("news/alt/test") + "\n");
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
        temp_spool spool;
        c.fill(spool);
        group_rec rec;
        std::string reply;
        total_size = 0;
        total_arts = 0;
        screen_text screen = capture([&] { cmd_stats(rec, reply); });
        EXPECT_EQ(screen.out, stats_header + c.lines);
        EXPECT_EQ(screen.err, "");
    }
}

} // namespace
