/*
 * Runs the program's "s" command in a sandbox over a temporary spool and compares the whole screen
 * after the greeting, so a shift of one column fails. Each test builds its spool first, then pipes
 * in the keys, then checks exit status and output. The expected text is joined from shared pieces
 * such as the menu, prompt and header.
 */
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

TEST(StatsEndToEnd, ReportsEveryGroupOfThePointerFile)
{
    // Article bodies have distinct sizes so that a wrong sum shows which file was counted: 100 +
    // 50 + 7 gives 157, and counting .overview would give 163.
    temp_spool spool;
    spool.add_article("news/alt/test", "1", std::string(100, 'a'));
    spool.add_article("news/alt/test", "12", std::string(50, 'b'));
    spool.add_article("news/alt/test", "5", std::string(7, 'c'));
    spool.add_article("news/alt/test", ".overview", "hidden");
    spool.add_group("news/comp/empty");
    spool.add_article("news/rec/big", "70000", std::string(10, 'd'));
    spool.add_article("news/rec/big", "65000", std::string(20, 'e'));
    spool.add_article("news/junk", "abc", std::string(10, 'f'));
    spool.add_article("news/junk", "7", std::string(3, 'g'));
    // The last line names alt.test's directory again, so its 157 bytes and 3 articles enter the
    // totals twice: 157 + 30 + 13 + 157 = 357.
    spool.write_pointer("alt.test /spool/news/alt/test\n"
                        "comp.empty /spool/news/comp/empty\n"
                        "misc.missing /spool/news/misc/missing\n"
                        "rec.big /spool/news/rec/big\n"
                        "junk.names /spool/news/junk\n"
                        "lonely\n"
                        "crlf.group /spool/news/alt/test\r\n");
    // Must come after the last fixture write, or the comparison at the end would report the test's
    // own changes.
    auto before = spool.snapshot();

    run_result r = run_piped(sandbox_for(spool.root), "sx");

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // "lonely" has an empty path, so its walk lists the sandbox's root, which holds no files.
    EXPECT_EQ(
        after_greeting(r.out),
        menu + prompt + "s\n" + stats_header +
            "alt.test                                                  157     3     1    12\n"
            "comp.empty                                                              1      \n"
            "misc.missing                                                            1      \n"
            "rec.big                                                    30     2 65000 70000\n"
            "junk.names                                                 13     2           7\n"
            "lonely                                                                  1      \n"
            "crlf.group                                                157     3     1    12\n"
            "\n\t\t\t\t\t\t         357    10\n" +
            prompt + "x\n");
    EXPECT_EQ(spool.snapshot(), before);
}

// The header is already out when the open fails, and the "x" is never echoed because the run ends
// there.
TEST(StatsEndToEnd, MissingPointerFileEndsWithItsReport)
{
    temp_spool spool;
    run_result r = run_piped(sandbox_for(spool.root), "sx");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Can't open pointer file.: No such file or directory\n");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header);
}

TEST(StatsEndToEnd, EmptyPointerFilePrintsBlankTotals)
{
    // Zero totals print as blanks: 18 spaces fill the 12 columns of bytes and 6 of articles. Input
    // ends without "x", which still exits with 0.
    temp_spool spool;
    spool.write_pointer("");
    run_result r = run_piped(sandbox_for(spool.root), "s");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "s\n" + stats_header + "\n\t\t\t\t\t\t" +
                                         std::string(18, ' ') + "\n" + prompt + "\n");
}

} // namespace
