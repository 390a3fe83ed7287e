/*
 * Checks what the viewer and the pause write and how much input they use up. Files are made in a
 * temporary spool, keys and typed lines come from a scripted fake terminal, and the output is
 * captured. What is left in fake_term.input afterwards shows that nothing was read beyond the key
 * or line asked for.
 */
#include "commands/viewer.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

// The same 27 triples that press_key prints: step back, blank the character, step back again.
std::string erase_prompt()
{
    std::string wipe;
    for (int i = 0; i < 27; ++i)
        wipe += "\b \b";
    return wipe;
}

TEST(ViewFile, ShowsEveryByteUnchanged)
{
    // The first 65536 bytes fill the viewer's block exactly, so the tail comes out only if a
    // second read follows.
    std::string block_edge(65536, 'b');
    block_edge += "\n tail";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"nul bytes", std::string("a\0b\n\0\0\nc", 8)},
        {"long line", std::string(300, 'x') + "\n"},
        {"no final line end", "one\ntwo"},
        {"past one block", block_edge},
    };
    for (const auto& [what, bytes] : cases) {
        temp_spool spool;
        spool.write_file("tmp/shown", bytes);
        screen_text screen = capture([&] { view_file(spool.tmp_dir() + "/shown"); });
        EXPECT_EQ(screen.out, bytes) << what;
        EXPECT_EQ(screen.err, "") << what;
    }
}

TEST(ViewFile, ReportsWhatCannotBeOpened)
{
    temp_spool spool;
    // The system's reason follows the viewer's own message. A directory must fail on opening, not
    // pass for an empty file.
    const std::pair<std::string, const char*> cases[] = {
        {spool.tmp_dir() + "/missing", "No such file or directory"},
        {"", "No such file or directory"},
        {spool.tmp_dir(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        // A plain reference, since before C++20 a lambda cannot capture a structured binding.
        const std::string& shown = path;
        screen_text screen = capture([&] { view_file(shown); });
        EXPECT_EQ(screen.out, "") << path;
        EXPECT_EQ(screen.err, std::string("Can't open file for read.: ") + reason + "\n") << path;
    }
}

TEST(PressKey, TakesOneKeyAndWipesItsPrompt)
{
    // Two keys are ready, and the "z" must still be there after the pause.
    fake_term_script("qz");
    screen_text screen = capture([] { press_key(); });
    EXPECT_EQ(screen.out, "\nPress a key to continue..." + erase_prompt());
    EXPECT_EQ(fake_term.input, "z");
    EXPECT_EQ(fake_term.keys_waited, 1);
}

TEST(PressKey, EndOfInputEndsThePause)
{
    fake_term_script("");
    screen_text screen = capture([] { press_key(); });
    EXPECT_EQ(screen.out, "\nPress a key to continue..." + erase_prompt());
    // One wait even without input: the end of input is not asked for again.
    EXPECT_EQ(fake_term.keys_waited, 1);
}

TEST(CmdView, ShowsTheFileWhoseNameIsTyped)
{
    temp_spool spool;
    spool.write_file("tmp/a file", "text\n");
    // The name holds a space, so the whole line must be taken, and nothing after its line end.
    fake_term_script(spool.tmp_dir() + "/a file\nrest");
    group_rec rec;
    // The old content must be replaced by the typed name, not added to.
    std::string reply = "old";
    screen_text screen = capture([&] { cmd_view(rec, reply); });
    EXPECT_EQ(screen.out, "File name? text\n");
    EXPECT_EQ(reply, spool.tmp_dir() + "/a file");
    EXPECT_EQ(fake_term.input, "rest");
}

} // namespace
