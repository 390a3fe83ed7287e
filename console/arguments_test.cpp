/*
 * Passes whole command lines to run_arguments and checks the exit status and both output streams.
 * The helper run builds the argv, leaves nothing typed and captures what is printed, so a test
 * needs only a list of words. The tests cover usage errors, DAYS against the same answer typed at
 * the question, and --jobs against a plain run. The fake terminal, the fake clock and the pool's
 * worker count outlast a single run, so a test sets what it depends on.
 */
#include "console/arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "testing/capture.h"
#include "testing/fake_clock.h"
#include "testing/fake_term.h"
#include "testing/temp_spool.h"
#include "testing/workers.h"

namespace {

struct answered {
    int status;
    std::string out, err;
};

answered run(std::vector<std::string> args, bool error_screen = false)
{
    args.insert(args.begin(), "spindrel");
    // Filled only once args is complete, as the pointers lead into its strings and a later insert
    // could move them. The null at the end is not counted in argc.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Nothing is left to be typed: a command line asks no question, and a caller's earlier script
    // is replaced.
    fake_term_script("");
    fake_term.error_screen = error_screen;
    group_rec rec;
    std::string reply;
    int status = -1;
    screen_text screen = capture(
        [&] { status = run_arguments(static_cast<int>(args.size()), argv.data(), rec, reply); });
    return {status, screen.out, screen.err};
}

TEST(RunArguments, UsageErrorsGiveOneLineAndStatusTwoAndRunNothing)
{
    temp_spool spool;
    // Gives stats a group to list, so that a command run by mistake would print something and fail
    // the check for empty output.
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    // In "--jobs=" the joined value is empty but present, so the "1" after it is not taken as the
    // count. "stats -j" ends before any value. A missing DAYS is found only after all arguments
    // are read, so "expire --json" gets as far as that error. "-h" is an option of the program in
    // first place only; after a command it is looked up among that command's own.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"stat"}, "unrecognised argument 'stat'"},
        {{"-q"}, "unrecognised argument '-q'"},
        {{"--json", "stats"}, "unrecognised argument '--json'"},
        {{""}, "unrecognised argument ''"},
        {{"stats", "x"}, "stats: extra argument 'x'"},
        {{"stats", "--json", "--json"}, "stats: extra argument '--json'"},
        {{"stats", "-q"}, "stats: unrecognised option '-q'"},
        {{"stats", "-j"}, "stats: missing N of '-j'"},
        {{"stats", "--jobs", "0"}, "stats: --jobs takes 1 to 1024 threads, not '0'"},
        {{"stats", "-j2x"}, "stats: --jobs takes 1 to 1024 threads, not '2x'"},
        {{"stats", "--jobs=1025"}, "stats: --jobs takes 1 to 1024 threads, not '1025'"},
        {{"stats", "--jobs=", "1"}, "stats: --jobs takes 1 to 1024 threads, not ''"},
        {{"stats", "--json", "--prometheus"}, "stats: --json and --prometheus both given"},
        {{"active", "--prometheus"}, "active: unrecognised option '--prometheus'"},
        {{"history", "--prometheus"}, "history: --prometheus without --check"},
        {{"history", "--check"}, "history: missing HISTORY of '--check'"},
        {{"history", "--check", "a", "--check", "b"}, "history: extra argument '--check'"},
        {{"check", "a", "--check", "b"}, "check: unrecognised option '--check'"},
        {{"active", "--json"}, "active: unrecognised option '--json'"},
        {{"history", "--", "x"}, "history: extra argument 'x'"},
        {{"expire"}, "expire: missing DAYS"},
        {{"expire", "--json"}, "expire: missing DAYS"},
        {{"expire", "30", "31"}, "expire: extra argument '31'"},
        {{"expire", "3x"}, "expire: DAYS is not an integer: '3x'"},
        {{"expire", ""}, "expire: DAYS is not an integer: ''"},
        {{"expire", " 3"}, "expire: DAYS is not an integer: ' 3'"},
        {{"expire", "3 "}, "expire: DAYS is not an integer: '3 '"},
        {{"expire", "+"}, "expire: DAYS is not an integer: '+'"},
        {{"expire", "0x10"}, "expire: DAYS is not an integer: '0x10'"},
        {{"expire", "1e3"}, "expire: DAYS is not an integer: '1e3'"},
        {{"expire", "3.0"}, "expire: DAYS is not an integer: '3.0'"},
        {{"expire", "--", "--json"}, "expire: DAYS is not an integer: '--json'"},
        // After "--" both are operands; the first is DAYS, and the first wrong argument is named.
        {{"expire", "--", "--json", "5"}, "expire: DAYS is not an integer: '--json'"},
        {{"expire", "3x", "5"}, "expire: DAYS is not an integer: '3x'"},
        {{"expire", "--", "5", "6"}, "expire: extra argument '6'"},
        {{"expire", "5", "--", "--json"}, "expire: extra argument '--json'"},
        {{"expire", "3\n4"}, "expire: DAYS is not an integer: '3?4'"},
        {{"stats", "\x1b[2J\xff"}, "stats: extra argument '\x1b[2J\xff'"},
        {{"expire", "--5"}, "expire: unrecognised option '--5'"},
        {{"check"}, "check: missing ACTIVE"},
        {{"check", "a", "b"}, "check: extra argument 'b'"},
        {{"check", "--json", "a"}, "check: unrecognised option '--json'"},
        {{"stats", "-h"}, "stats: unrecognised option '-h'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        answered a = run(c.args);
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.out, "");
        EXPECT_EQ(a.err, "spindrel: " + c.line + "\nTry 'spindrel --help'.\n");
    }
    // Standard error on a terminal shows the argument as the screen shows names.
    answered a = run({"stats", "\x1b[2J\xff"}, true);
    // ESC and the byte 0xff each become one "?", while "[2J" stays; with standard error off a
    // terminal the same argument came out raw.
    EXPECT_EQ(a.err, "spindrel: stats: extra argument '?[2J?'\nTry 'spindrel --help'.\n");
}

// DAYS takes a sign and any number of digits, which count as the menu's answer counts them; the
// option stands before or after it, and "--" lets an operand begin with "-".
TEST(RunArguments, ExpireTakesTheDaysAsTheMenuReadsThem)
{
    // Set before the articles are dated from it. Article 1 is exactly 30 days old (1800000000 -
    // 2592000 = 1797408000), article 2 a minute older and article 3 a day ahead, so a limit of 30
    // days falls right at the first two.
    fake_now = 1'800'000'000;
    temp_spool spool;
    spool.add_article("news/g", "1", "12345", fake_now - 30 * 86400);
    spool.add_article("news/g", "2", "123", fake_now - 30 * 86400 - 60);
    spool.add_article("news/g", "3", "1", fake_now + 86400);
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    const struct {
        std::vector<std::string> args;
        std::string typed;
    } cases[] = {
        {{"expire", "30"}, "30"},
        {{"expire", "+30"}, "30"},
        {{"expire", "0030"}, "30"},
        {{"expire", "0"}, "0"},
        {{"expire", "-0"}, "0"},
        {{"expire", "-1"}, "-1"},
        {{"expire", "--", "-2"}, "-2"},
        {{"expire", "99999999999999999999999"}, "99999999999999999999999"},
        {{"expire", "-99999999999999999999999"}, "-99999999999999999999999"},
    };
    const std::string question = "\nExpire past how many days? ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The answer is for cmd_expire alone; run below empties the script again.
        fake_term_script(c.typed + "\n");
        group_rec rec;
        std::string reply;
        screen_text key = capture([&] { cmd_expire(rec, reply); });
        // The output must begin with the question, because its length is cut off below: the
        // command line prints everything but that.
        ASSERT_EQ(key.out.rfind(question, 0), 0u);
        answered a = run(c.args);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.out, key.out.substr(question.size()));
        EXPECT_EQ(a.err, "");
    }
    answered before = run({"expire", "--json", "30"}), after = run({"expire", "30", "--json"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, after.out);
    // Equal outputs alone would not show that 30 was the number read as DAYS.
    EXPECT_NE(before.out.find("\"days\": 30,"), std::string::npos) << before.out;
}

// --jobs takes its count in any of the usual forms, before or after the operand, and the
// output is the same for every count.
TEST(RunArguments, JobsTakeTheirCountInEveryFormAndChangeNothingShown)
{
    temp_spool spool;
    for (int a = 1; a <= 300; ++a)
        spool.add_article("news/g", std::to_string(a), "x");
    spool.write_pointer("g " + spool.host("news/g") + "\n");
    // run_command lowers the worker count and does not put it back, so the guard stands before the
    // first run.
    workers_guard guard;
    answered plain = run({"stats"});
    ASSERT_EQ(plain.status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"stats", "-j", "1"},
                                                 {"stats", "-j2"},
                                                 {"stats", "--jobs=3"},
                                                 {"stats", "--jobs", "1024"},
                                                 {"stats", "--", "-j1"}}) {
        answered a = run(args);
        // Behind "--" the "-j1" is an operand, and stats takes none.
        if (args[1] == "--") {
            EXPECT_EQ(a.status, 2);
            continue;
        }
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, plain.out);
        EXPECT_EQ(a.err, "");
    }
    // At most N threads walk: with one, none beside the walk's own.
    run({"stats", "-j1"});
    // The walking thread is the one asked for, which leaves 1 - 1 = 0 workers for the pool.
    EXPECT_EQ(pool_workers(), 0);
}

} // namespace
