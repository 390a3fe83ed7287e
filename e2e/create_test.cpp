/*
 * Runs the program in a sandbox against a temporary spool and checks its c command, which copies
 * the pointer file to /tmp, adds a new group to it and builds an active file. Each test builds a
 * fixture, takes a snapshot, feeds keys and answers, then compares screen, error text and exit
 * code with exact strings. The snapshot has to come after the last fixture write and before the
 * run, because the closing comparison proves that the spool was left alone. Most runs use piped
 * input; the last drives a terminal to see the pause.
 */
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/steps.h"
#include "testing/temp_spool.h"

namespace {

// The questions stand on one line because piped answers are not echoed, so no line end appears
// between them.
const std::string questions = "Newsgroup name ? Path for news storage ? View files generated ? ";

// What the program prints to erase the pause prompt: 27 times back, blank, back. The count is part
// of the expected output and is not the length of the prompt text, which has 26 characters.
std::string wipe()
{
    std::string w;
    for (int i = 0; i < 27; ++i)
        w += "\b \b";
    return w;
}

// Three groups: one with articles 1, 5 and 12, one empty, one whose directory is missing.
void add_fixture(temp_spool& spool)
{
    spool.add_article("news/alt/test", "1", "one\n");
    spool.add_article("news/alt/test", "5", "five\n");
    spool.add_article("news/alt/test", "12", "twelve\n");
    spool.add_group("news/comp/empty");
}

const std::string fixture_pointer = "alt.test /spool/news/alt/test\n"
                                    "comp.empty /spool/news/comp/empty\n"
                                    "misc.missing /spool/news/misc/missing\n";
// The first number is the highest article, not a count: alt.test holds three articles but gets
// 00012. An empty group and one without a directory both get 00000 00001.
const std::string fixture_active = "alt.test 00012 00001 y\n"
                                   "comp.empty 00000 00001 y\n"
                                   "misc.missing 00000 00001 y\n";

TEST(CreateEndToEnd, WritesPointerAndActiveWithTheNewGroupLast)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_pointer(fixture_pointer);
    // Old files are replaced, never appended to.
    spool.write_file("tmp/pointer", "old pointer\n");
    spool.write_file("tmp/active", "old active\n");
    auto before = spool.snapshot();

    // The command c is a single key without a line end, so the name follows it directly. Then come
    // the path, the reply n and the key x to leave.
    run_result r = run_piped(sandbox_for(spool.root), "calt.new\n/spool/news/alt/new\nn\nx");

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "c\n" + questions + prompt + "x\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"),
              fixture_pointer + "alt.new /spool/news/alt/new\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), fixture_active + "alt.new 00000 00001 y\n");
    // No directory is made for the new group and the spool's pointer file stays as it was.
    EXPECT_EQ(spool.snapshot(), before);
}

// The copy adds no line end of its own, so the new entry joins the last path. The active file
// still has alt.test with 00012 on its own line, and its groups follow the order of the pointer
// file, not the alphabet.
TEST(CreateEndToEnd, PointerFileWithoutFinalLineEndGetsTheNameOnItsLastLine)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_pointer("comp.empty /spool/news/comp/empty\nalt.test /spool/news/alt/test");
    auto before = spool.snapshot();

    run_result r = run_piped(sandbox_for(spool.root), "calt.new\n/spool/news/alt/new\nn\nx");

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"),
              "comp.empty /spool/news/comp/empty\n"
              "alt.test /spool/news/alt/testalt.new /spool/news/alt/new\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"),
              "comp.empty 00000 00001 y\nalt.test 00012 00001 y\nalt.new 00000 00001 y\n");
    EXPECT_EQ(spool.snapshot(), before);
}

TEST(CreateEndToEnd, OnlyAReplyBeginningWithLowerCaseYShowsBothFiles)
{
    const std::string pointer = fixture_pointer + "alt.new /spool/news/alt/new\n";
    const std::string active = fixture_active + "alt.new 00000 00001 y\n";
    // The active file comes first, then the pause and its wiping, then the pointer file.
    const std::string shown = "\n/tmp/active:\n" + active + "\nPress a key to continue..." +
                              wipe() + "\n/tmp/pointer:\n" + pointer;
    struct row {
        const char* reply;
        bool shows;
    };
    // "yes" shows that the rest of the reply is ignored, "no y" that a later y does not count, and
    // "" is a bare line end.
    const row cases[] = {{"y", true}, {"yes", true}, {"Y", false}, {"", false}, {"no y", false}};
    for (const row& c : cases) {
        temp_spool spool;
        add_fixture(spool);
        spool.write_pointer(fixture_pointer);
        auto before = spool.snapshot();
        // When the files are shown, the blank is the key that ends the pause.
        std::string input = std::string("calt.new\n/spool/news/alt/new\n") + c.reply + "\n" +
                            (c.shows ? " " : "") + "x";

        run_result r = run_piped(sandbox_for(spool.root), input);

        EXPECT_EQ(r.exit_code, 0) << c.reply;
        EXPECT_EQ(r.err, "") << c.reply;
        EXPECT_EQ(after_greeting(r.out),
                  menu + prompt + "c\n" + questions + (c.shows ? shown : "") + prompt + "x\n")
            << c.reply;
        EXPECT_EQ(spool.snapshot(), before) << c.reply;
    }
}

TEST(CreateEndToEnd, MissingPointerFileIsReportedAndTheOldCopiesStay)
{
    temp_spool spool;
    spool.write_file("tmp/pointer", "old pointer\n");
    spool.write_file("tmp/active", "old active\n");
    auto before = spool.snapshot();

    // The failure comes before the first question, so ? is read as the next command and prints the
    // menu. Had a name been asked for, "?x" would have been taken as the answer.
    run_result r = run_piped(sandbox_for(spool.root), "c?x");

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Can't open /spool/news/pointer (oh oh): No such file or directory\n");
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "c\n" + prompt + "?\n" + menu + prompt + "x\n");
    // The old text survives only if the spool's pointer file is opened before the outputs are
    // emptied.
    EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"), "old pointer\n");
    EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), "old active\n");
    EXPECT_EQ(spool.snapshot(), before);
}

TEST(CreateEndToEnd, FullTmpIsReportedAsAWriteFailure)
{
    // With /tmp limited to 16384 bytes, huge comes to 61780 bytes and cannot fit. long_names is
    // 9290 bytes and fits, but its active lines need 11490 more, as " 00000 00001 y" is longer
    // than " /x".
    std::string huge, long_names;
    for (int i = 0; i < 2000; ++i)
        huge += "group" + std::to_string(i) + " /spool/news/group" + std::to_string(i) + "\n";
    for (int i = 0; i < 200; ++i)
        long_names += std::string(40, 'g') + std::to_string(i) + " /x\n";
    struct row {
        const char* what;
        // Refers to one of the two strings above, which must outlive the table.
        const std::string& pointer;
        const char* input;
        std::string screen; // after the key's line end
        const char* report; // how the one report begins
    };
    const row cases[] = {
        // Larger than the whole of /tmp: the copy fails before anything is asked.
        {"pointer", huge, "cx", prompt + "x\n",
         "Can't write /tmp/pointer: No space left on device\n"},
        // The copy fits but the active file, with its longer lines, does not. The reason depends
        // on which buffered write met the full disk; the text and the one report do not.
        {"active", long_names, "cnew\n/p\nx",
         "Newsgroup name ? Path for news storage ? " + prompt + "x\n", "Can't write /tmp/active: "},
    };
    for (const row& c : cases) {
        temp_spool spool;
        spool.write_pointer(c.pointer);
        auto before = spool.snapshot();
        sandbox_opts opts = sandbox_for(spool.root);
        // Without a bound directory /tmp is the sandbox's own file system, so the size limit
        // applies and the outputs cannot be read from the spool afterwards.
        opts.tmp.clear();
        opts.tmp_size = "16384";

        run_result r = run_piped(opts, c.input);

        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.err.rfind(c.report, 0), 0u) << c.what << ": " << r.err;
        // The first line end must be the last character, so there is exactly one report. Empty
        // text would pass here, as both sides become npos; the check before this one rules it out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
        EXPECT_EQ(after_greeting(r.out), menu + prompt + "c\n" + c.screen) << c.what;
        EXPECT_EQ(spool.snapshot(), before) << c.what;
    }
}

TEST(CreateEndToEnd, PauseOnTheTerminalTakesAKeyWithoutEchoAndWipesItsPrompt)
{
    temp_spool spool;
    add_fixture(spool);
    spool.write_pointer(fixture_pointer);
    auto before = spool.snapshot();
    pty_session tty(sandbox_for(spool.root));
    ASSERT_TRUE(tty.expect("Spindrel> "));
    // A key sent before the terminal has left line mode could be echoed and spoil the screen
    // comparison.
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("c");
    ASSERT_TRUE(tty.expect("Newsgroup name ? ")) << tty.screen;
    tty.send("alt.new\n");
    ASSERT_TRUE(tty.expect("Path for news storage ? ")) << tty.screen;
    tty.send("/spool/news/alt/new\n");
    ASSERT_TRUE(tty.expect("View files generated ? ")) << tty.screen;
    tty.send("y\n");
    ASSERT_TRUE(tty.expect("alt.new 00000 00001 y\r\n\r\nPress a key to continue..."))
        << tty.screen;
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("k");
    // The key is not shown, and nothing but the wiping comes between the prompt and the heading.
    ASSERT_TRUE(tty.expect("\r\n/tmp/pointer:\r\n")) << tty.screen;
    // Waiting for the heading alone would accept stray output before it. An echoed k would stand
    // between the prompt and the wiping and make this search fail.
    EXPECT_NE(tty.screen.find("continue..." + wipe() + "\r\n/tmp/pointer:\r\n"), std::string::npos)
        << tty.screen;
    run_result r;
    ASSERT_TRUE(quit(tty, r, 0, "alt.new /spool/news/alt/new\r\n\r\nSpindrel> "));
    EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"),
              fixture_pointer + "alt.new /spool/news/alt/new\n");
    EXPECT_EQ(spool.snapshot(), before);
}

} // namespace
