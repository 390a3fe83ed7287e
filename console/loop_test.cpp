#include "console/loop.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

const std::string menu = "\n\n"
                         "a Create new active file.\t\tc Create a new newsgroup.\n"
                         "e Expire news.\t\t\t\th Create a new history file.\n"
                         "s Print statistics.\t\t\tv view a file.\n"
                         "? Help\t\t\t\t\tx EXIT\n"
                         "\n";
const std::string prompt = "\nSpindrel> ";

struct session {
    std::string out, err;
    int status;
};

session run(const std::string& input)
{
    fake_term_script(input);
    int status = -1;
    screen_text screen = capture([&] { status = run_console(); });
    return {screen.out, screen.err, status};
}

// The screen after the banner and the notice line.
std::string after_greeting(const std::string& out)
{
    std::smatch m;
    static const std::regex greeting("^\n\nSPINDREL  Ver\\. [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                     "\\d\\d:\\d\\d:\\d\\d\n\n[^\n]+\n\n");
    if (!std::regex_search(out, m, greeting))
        return "<no banner>" + out;
    return m.suffix();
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
    session s = run("?A1\nzx");
    EXPECT_EQ(after_greeting(s.out), menu + prompt + "?\n" + menu + prompt + "A\n" + prompt +
                                         "1\n" + prompt + "\n\n" + prompt + "z\n" + prompt + "x\n");
}

TEST(RunConsole, EndOfInputEndsLikeQuit)
{
    session s = run("?");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(after_greeting(s.out), menu + prompt + "?\n" + menu + prompt + "\n");
    EXPECT_EQ(fake_term.keys_waited, 2);
}

TEST(RunConsole, SpoolCommandsStartFromZeroTotals)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "12345");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    total_size = 1000;
    total_arts = 1000;
    session s = run("ssx");
    const std::string totals = "\n\t\t\t\t\t\t           5     1\n";
    std::size_t first = s.out.find(totals);
    ASSERT_NE(first, std::string::npos) << s.out;
    EXPECT_NE(s.out.find(totals, first + 1), std::string::npos) << s.out;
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
