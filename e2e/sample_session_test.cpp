#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/steps.h"
#include "testing/temp_spool.h"

namespace {

// The questions the commands ask and what the operator answers; a key ends the pause.
struct answer {
    std::string question;
    std::string reply;
    bool key;
};

const answer answers[] = {
    {"Newsgroup name ? ", "local.new\n", false},
    {"Path for news storage ? ", "/spool/news/new\n", false},
    {"View files generated ? ", "y\n", false},
    {"Press a key to continue...", " ", true},
    {"Expire past how many days? ", "30\n", false},
    {"File name? ", "/tmp/pointer\n", false},
};

const std::string prompt = "Spindrel> ";

// Waits for the prompt or one of the questions, whichever shows up first after what has been
// seen, and consumes it. Returns the question's index, answers_count for the prompt, -1 when the
// program ended or nothing came in time.
constexpr int answers_count = sizeof answers / sizeof answers[0];
int next_question(pty_session& tty)
{
    std::vector<std::string> texts;
    for (const answer& a : answers)
        texts.push_back(a.question);
    texts.push_back(prompt);
    screen_reader screen{tty};
    return wait_for_any(screen, texts);
}

// Presses `key` at the prompt and answers every question that follows until the prompt is back.
bool press(pty_session& tty, char key)
{
    if (!tty.wait_key_mode())
        return false;
    tty.send(std::string(1, key));
    for (;;) {
        int which = next_question(tty);
        if (which < 0)
            return false;
        if (which == answers_count)
            return true;
        if (answers[which].key && !tty.wait_key_mode())
            return false;
        tty.send(answers[which].reply);
    }
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(SampleSessionEndToEnd, EveryMenuKeyInTurnThenQuit)
{
    temp_spool spool;
    std::string make = "bash '" + std::string(SPINDREL_SOURCE_DIR) + "/sample/make-spool' '" +
                       spool.spool_dir() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::string pointer = read_file(spool.spool_dir() + "/news/pointer");
    auto before = spool.snapshot();

    pty_session tty(sandbox_for(spool.root));
    ASSERT_TRUE(tty.expect(prompt)) << tty.screen;
    for (char key : std::string("acehsv?")) {
        std::size_t from = tty.screen.size();
        ASSERT_TRUE(press(tty, key)) << "key " << key << "\n" << tty.screen.substr(from);
    }
    run_result r;
    ASSERT_TRUE(quit(tty, r, 0, ""));
    // Standard error shares the terminal: no command reported a failure.
    EXPECT_EQ(r.out.find("Can't"), std::string::npos) << r.out;

    const std::string active = "local.general 00012 00001 y\n"
                               "local.test 00044 00040 y\n"
                               "comp.misc.tools 01029 01021 y\n"
                               "rec.cooking 00315 00310 y\n"
                               "misc.empty 00000 00001 y\n";
    const std::string new_pointer = pointer + "local.new /spool/news/new\n";
    const std::string new_active = active + "local.new 00000 00001 y\n";
    // "a" shows its lines; "c" shows both files it wrote; "e" a group heading, marks and its
    // totals; "h" one dot for each of the sample's 32 articles; "s" its line per group; "v" the
    // file typed; "?" the menu once more.
    const std::string marks[] = {
        "a\r\n" + crlf(active),
        "\r\n/tmp/active:\r\n" + crlf(new_active),
        "\r\n/tmp/pointer:\r\n" + crlf(new_pointer),
        "30\r\n\r\n\r\nNewsgroup: local.general\r\n",
        "\r\n\r\nBytes in expired files ",
        "h\r\n" + std::string(32, '.') + "\r\nSpindrel> ",
        "    12     1    12\r\nlocal.test ",
        "File name? /tmp/pointer\r\n" + crlf(new_pointer),
        "?\r\n\r\n\r\na Create new active file.",
    };
    for (const std::string& mark : marks)
        EXPECT_NE(r.out.find(mark), std::string::npos) << mark << "\n---\n" << r.out;
    EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"), new_pointer);
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), new_active);
    std::string history = read_file(spool.tmp_dir() + "/history");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 32) << history;
    EXPECT_EQ(spool.snapshot(), before);
}

} // namespace
