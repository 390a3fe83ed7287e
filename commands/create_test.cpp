/*
 * Runs the create command against a temporary spool with scripted answers, then compares what it
 * printed and the files it left. Each test writes the spool's pointer file first, because the
 * command opens that file before it asks anything. The answers left unread in the fake terminal
 * show how far a failed run got.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "spool/paths.h"
#include "testing/capture.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"

namespace {

const std::string name_q = "Newsgroup name ? ";
const std::string path_q = "Path for news storage ? ";
const std::string view_q = "View files generated ? ";

screen_text run_create(const std::string& input)
{
    fake_term_script(input);
    group_rec rec;
    std::string reply;
    return capture([&] { cmd_create(rec, reply); });
}

TEST(CmdCreate, WritesTypedNameAndPathAsTyped)
{
    struct row {
        const char* name;
        const char* path;
    };
    // Nothing is checked: blanks, an empty answer and a name already listed go in as they are.
    const row cases[] = {{"my group", "/a b/c"}, {"", ""}, {"g", "/spool/news/g"}};
    for (const row& c : cases) {
        temp_spool spool;
        spool.add_article("news/g", "4", "x");
        std::string pointer = "g " + spool.host("news/g") + "\n";
        spool.write_pointer(pointer);
        // The last answer, "n", ends the command before it prints either file, so the output holds
        // just the three questions.
        screen_text screen = run_create(std::string(c.name) + "\n" + c.path + "\nn\n");
        EXPECT_EQ(screen.out, name_q + path_q + view_q) << c.name;
        EXPECT_EQ(screen.err, "") << c.name;
        EXPECT_EQ(read_file(paths.new_pointer), pointer + c.name + " " + c.path + "\n") << c.name;
        // Article 4 alone gives g the range 00004 00004. The typed group gets a fixed line, so
        // typing "g" lists g twice, and an empty name leaves a line that starts with a blank.
        EXPECT_EQ(read_file(paths.active),
                  std::string("g 00004 00004 y\n") + c.name + " 00000 00001 y\n")
            << c.name;
    }
}

TEST(CmdCreate, CopiesThePointerFileByteForByte)
{
    temp_spool spool;
    // Lines far past any line buffer and past the copy's block, a NUL byte, no final line end.
    std::string pointer = std::string(70000, 'n') + " " + spool.host("news/a") + "\n" +
                          std::string("b\0c ", 4) + spool.host("news/b") + "\n" + "last " +
                          std::string(300, 'p');
    // At over 70000 bytes the copy takes at least five reads of its 16384-byte block.
    spool.write_pointer(pointer);
    screen_text screen = run_create("new\n/p\nn\n");
    EXPECT_EQ(screen.err, "");
    // With no line end to part them, "new" follows straight on the last "p".
    EXPECT_EQ(read_file(paths.new_pointer), pointer + "new /p\n");
}

TEST(CmdCreate, DirectoryInTheWayEndsTheCommandWithItsReport)
{
    {
        temp_spool spool;
        spool.write_pointer("g /x\n");
        std::filesystem::create_directory(paths.new_pointer);
        screen_text screen = run_create("new\n/p\ny\n");
        EXPECT_EQ(screen.out, "");
        EXPECT_EQ(screen.err, "Can't open " + paths.new_pointer + ": Is a directory\n");
        // The output is opened before the first question, so the whole script is still unread.
        EXPECT_EQ(fake_term.input, "new\n/p\ny\n");
    }
    // Both files or neither: the last pointer file stays when the active file cannot be made.
    {
        temp_spool spool;
        spool.write_pointer("g /x\n");
        spool.write_file("tmp/pointer", "old\n");
        std::filesystem::create_directory(paths.active);
        screen_text screen = run_create("new\n/p\ny\n");
        EXPECT_EQ(screen.out, name_q + path_q);
        EXPECT_EQ(screen.err, "Can't open " + paths.active + ": Is a directory\n");
        EXPECT_EQ(read_file(paths.new_pointer), "old\n");
        // Both names were read before the active file was tried; only the answer about viewing
        // remains.
        EXPECT_EQ(fake_term.input, "y\n");
    }
}

} // namespace
