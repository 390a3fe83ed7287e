#include <csignal>

#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/steps.h"
#include "testing/temp_spool.h"

namespace {

TEST(SessionEndToEnd, PipedKeysRunAndQuitWithStatusZero)
{
    temp_spool spool;
    run_result r = run_piped(sandbox_for(spool.root), "?Qx");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_greeting(r.out),
              menu + prompt + "?\n" + menu + prompt + "Q\n" + prompt + "x\n");
    EXPECT_EQ(r.err, "");
}

TEST(SessionEndToEnd, EndOfInputEndsWithStatusZero)
{
    temp_spool spool;
    run_result r = run_piped(sandbox_for(spool.root), "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_greeting(r.out), menu + prompt + "\n");
}

TEST(SessionEndToEnd, TerminalTakesKeysWithoutEnterAndIsRestoredOnQuit)
{
    temp_spool spool;
    spool.add_article("news/g", "3", "abc");
    spool.write_pointer("g /spool/news/g\n");
    pty_session tty(sandbox_for(spool.root));
    ASSERT_TRUE(tty.expect("Spindrel> "));
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("s");
    // The terminal itself does not echo the key in single-key mode; the program does, once.
    ASSERT_TRUE(tty.expect("s\r\n\r\nNewsgroup")) << tty.screen;
    ASSERT_TRUE(tty.expect(std::string("g").append(52, ' ') + "       3     1     3     3\r\n"))
        << tty.screen;
    run_result r;
    ASSERT_TRUE(quit(tty, r));
}

TEST(SessionEndToEnd, TerminalIsRestoredAfterSignalsAtThePrompt)
{
    const std::pair<const char*, int> cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
    for (auto [key, sig] : cases) {
        temp_spool spool;
        pty_session tty(sandbox_for(spool.root));
        ASSERT_TRUE(tty.expect("Spindrel> "));
        ASSERT_TRUE(tty.wait_key_mode());
        tty.send(key);
        run_result r = tty.finish();
        EXPECT_EQ(r.signal, sig) << "exit " << r.exit_code;
        EXPECT_TRUE(tty.settings_as_before()) << "signal " << sig;
    }
    // Signals from elsewhere: sent to the whole process group, as a shell or a hangup would.
    for (int sig : {SIGTERM, SIGHUP}) {
        temp_spool spool;
        pty_session tty(sandbox_for(spool.root));
        ASSERT_TRUE(tty.expect("Spindrel> "));
        ASSERT_TRUE(tty.wait_key_mode());
        ::kill(-tty.pid, sig);
        run_result r = tty.finish();
        EXPECT_EQ(r.signal, sig) << "exit " << r.exit_code;
        EXPECT_TRUE(tty.settings_as_before()) << "signal " << sig;
    }
}

TEST(SessionEndToEnd, WaitingForAKeyTakesNoProcessorTime)
{
    temp_spool spool;
    pty_session tty(sandbox_for(spool.root));
    ASSERT_TRUE(tty.expect("Spindrel> "));
    ASSERT_TRUE(tty.wait_key_mode());
    long before = tty.cpu_ticks();
    ::usleep(500000);
    long spent = tty.cpu_ticks() - before;
    // A wait that polled the keyboard would burn the half second; a blocking read spends nothing.
    EXPECT_LE(spent, 5) << "clock ticks";
    tty.send("x");
    EXPECT_EQ(tty.finish().exit_code, 0);
}

// An argument asks what the program is: the answer comes on standard output with status 0, and
// an argument it does not know is reported with status 2. Either way the menu never starts and
// no key is read.
TEST(SessionEndToEnd, ArgumentsAnswerWithoutStartingTheMenu)
{
    // What standard output begins with: the whole of it, in the shape that matches() takes, for
    // all but --help.
    struct row {
        std::string arg, out_shape, err;
        int status;
    };
    const row rows[] = {
        {"--help", "Usage: spindrel [-h | --help | --version]\n", "", 0},
        {"-h", "Usage: spindrel [-h | --help | --version]\n", "", 0},
        {"--version", "spindrel 1.0\nbuilt Aaa _9 9999\n", "", 0},
        {"-x", "", "spindrel: unrecognised argument '-x'\nTry 'spindrel --help'.\n", 2},
        {"/?", "", "spindrel: unrecognised argument '/?'\nTry 'spindrel --help'.\n", 2},
        {"--helpx", "", "spindrel: unrecognised argument '--helpx'\nTry 'spindrel --help'.\n", 2},
        {"", "", "spindrel: unrecognised argument ''\nTry 'spindrel --help'.\n", 2},
    };
    temp_spool spool;
    for (const row& c : rows) {
        SCOPED_TRACE(c.arg);
        sandbox_opts opts = sandbox_for(spool.root);
        opts.command = {"/sut/spindrel", c.arg};
        run_result r = run_piped(opts, "sx");
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_TRUE(matches(r.out, 0, c.out_shape)) << r.out;
        bool help = c.arg == "--help" || c.arg == "-h";
        if (!help) {
            EXPECT_EQ(r.out.size(), c.out_shape.size()) << r.out;
        }
        EXPECT_EQ(r.err, c.err);
        if (help) {
            for (const char* line :
                 {"  s  statistics", "  x  leaves\n", "/spool/news/pointer", "/tmp/active",
                  "/tmp/history", "/tmp/pointer",
                  "\n  check ACTIVE  compares the active file ACTIVE",
                  "\n      --json           print the report as one JSON document",
                  "\n  -j, --jobs N         at most N threads walk the spool",
                  "\n  -h, --help           show this help and exit\n",
                  "\n      --version        show the version and the build date",
                  "man spindrel\n"}) {
                EXPECT_NE(r.out.find(line), std::string::npos) << line;
            }
            // Every line fits a terminal of 80 columns.
            std::size_t start = 0;
            for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos;
                 start = end + 1)
                EXPECT_LT(end - start, 80u) << r.out.substr(start, end - start);
        }
    }
    // An answer that cannot be written fails the run.
    sandbox_opts opts = sandbox_for(spool.root);
    opts.command = {"sh", "-c", "exec /sut/spindrel --version >/dev/full"};
    run_result r = run_piped(opts, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Can't write standard output: No space left on device\n");
}

} // namespace
