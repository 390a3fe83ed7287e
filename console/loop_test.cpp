/*
 * Drives run_console through scripted keys and checks the screen it prints, its exit status and
 * the totals it leaves behind. Each test goes through `run`, which loads the script, gives the
 * loop a fresh record and reply, and captures both output streams. The totals are globals shared
 * with the commands, so a test that depends on them sets them before it calls `run`.
 */
#include "console/loop.h"

#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

struct session {
    std::string out, err;
    int status;
};

session run(const std::string& input)
{
    fake_term_script(input);
    group_rec rec;
    std::string reply;
    int status = -1;
    screen_text screen = capture([&] { status = run_console(rec, reply); });
    return {screen.out, screen.err, status};
}

TEST(RunConsole, GreetsWithBannerNoticeAndMenu)
{
    session s = run("x");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(after_greeting(s.out), menu + prompt + "x\n");
    EXPECT_EQ(s.err, "");
}

TEST(RunConsole, QuestionMarkReprintsTheMenuAndOtherKeysDoNothing)
{
    // A key is matched by its exact case, so "A" only brings the next prompt, and the line end
    // counts as a key of its own: its echo and the loop's line end give "\n\n".
    session s = run("?A1\nzx");
    EXPECT_EQ(after_greeting(s.out), menu + prompt + "?\n" + menu + prompt + "A\n" + prompt +
                                         "1\n" + prompt + "\n\n" + prompt + "z\n" + prompt + "x\n");
}

TEST(RunConsole, EndOfInputEndsLikeQuit)
{
    session s = run("?");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(after_greeting(s.out), menu + prompt + "?\n" + menu + prompt + "\n");
    // One wait for the "?" and one that met the end of input; a third would mean that the loop
    // read on after the end.
    EXPECT_EQ(fake_term.keys_waited, 2);
}

// Each command that sums the totals starts them from 0, whatever ran before it.
TEST(RunConsole, SpoolCommandsStartFromZeroTotals)
{
    fake_now = 1'800'000'000;
    temp_spool spool;
    spool.add_article("news/g", "1", "12345", fake_now - 10 * 86400);
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    // Were these not reset, the first stats would show 1005 and 1001 instead of 5 and 1.
    total_size = 1000;
    total_arts = 1000;
    session s = run("sse1\nsx");
    const std::string totals = "\n\t\t\t\t\t\t           5     1\n";
    const std::string expired = "\n\nBytes in expired files 5  Articles expired: 1\n";
    std::size_t first = s.out.find(totals);
    ASSERT_NE(first, std::string::npos) << s.out;
    std::size_t second = s.out.find(totals, first + 1);
    ASSERT_NE(second, std::string::npos) << s.out;
    std::size_t after = s.out.find(expired, second);
    ASSERT_NE(after, std::string::npos) << s.out;
    EXPECT_NE(s.out.find(totals, after), std::string::npos) << s.out;
}

TEST(RunConsole, ViewAndHelpLeaveTotalsAlone)
{
    total_size = 7;
    total_arts = 3;
    run("?x");
    EXPECT_EQ(total_size, 7u);
    EXPECT_EQ(total_arts, 3u);
}

} // namespace
