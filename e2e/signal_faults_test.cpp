#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// A spool whose walk takes many seconds: 2000 groups that all name one directory of 5000 empty
// files and one article with an identifier, so that "h" shows a dot per group. The outputs of an
// earlier run are in /tmp.
struct slow_spool {
    temp_spool spool;
    slow_spool()
    {
        spool.add_group("news/big");
        add_empty_files(spool.host("news/big"), 5000);
        spool.add_article("news/big", "5001", "Message-ID: <5001@x>\n");
        spool.write_pointer(same_dir_groups("g", 2000, "/spool/news/big"));
        for (const char* name : {"active", "history", "pointer"})
            spool.write_file(std::string("tmp/") + name, std::string("last good ") + name + "\n");
    }
};

const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The state letter of a process, as /proc shows it ('T' when stopped).
char process_state(int pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(") ");
    return close == std::string::npos ? '?' : stat[close + 2];
}

std::size_t prompts_in(const std::string& screen)
{
    std::size_t count = 0;
    for (std::size_t at = screen.find("Spindrel> "); at != std::string::npos;
         at = screen.find("Spindrel> ", at + 1))
        ++count;
    return count;
}

// Each spool command, killed while its walk runs: the program dies of the signal at once, with
// the terminal as it was, the spool unchanged and the last good output files as they were,
// nothing of the new ones left. Where the screen shows no progress, a moment's wait lets the walk
// get under way.
TEST(SignalFaultsEndToEnd, SignalDuringAWalkEndsTheProgramWithTerminalAndSpoolIntact)
{
    slow_spool fixture;
    spool_guard guard(fixture.spool);
    const std::vector<step> walks[] = {
        {{"s", "g1 "}},
        {{"a", "g1 "}},
        {{"h", ".."}},
        {{"e", "days? "}, {"0\n", "Newsgroup: g2"}},
        {{"c", "name ? "}, {"new\n", "storage ? "}, {"/p\n", ""}},
    };
    for (const std::vector<step>& walk : walks) {
        for (int sig : fatal_signals) {
            SCOPED_TRACE(walk[0].send + " signal " + std::to_string(sig));
            pty_session tty(probed(fixture.spool));
            ASSERT_TRUE(take_steps(tty, walk));
            if (walk.back().shown.empty())
                ::usleep(200000);
            ASSERT_TRUE(tty.signal_program(sig));
            run_result r = tty.finish();
            EXPECT_EQ(r.probe.signal, sig) << "exit " << r.probe.exit_code;
            EXPECT_EQ(prompts_in(r.out), 1u) << "the walk ran to its end";
            EXPECT_TRUE(tty.settings_as_before());
            EXPECT_TRUE(guard.untouched(r));
            EXPECT_EQ(snapshot_tree(fixture.spool.tmp_dir()), guard.tmp_before);
        }
    }
}

// Killed while a key or a typed answer is awaited, at the prompt, at each question and at the
// pause: the terminal is put back, whether it was in single-key mode or in line mode.
TEST(SignalFaultsEndToEnd, SignalWhileInputIsAwaitedRestoresTheTerminal)
{
    temp_spool spool;
    spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
    spool.write_pointer("g /spool/news/g\n");
    spool_guard guard(spool);
    const std::vector<step> waits[] = {
        {},
        {{"e", "days? "}},
        {{"v", "File name? "}},
        {{"c", "name ? "}},
        {{"c", "name ? "}, {"new\n", "storage ? "}},
        {{"c", "name ? "}, {"new\n", "storage ? "}, {"/p\n", "generated ? "}},
        {{"c", "name ? "},
         {"new\n", "storage ? "},
         {"/p\n", "generated ? "},
         {"y\n", "continue..."}},
    };
    for (const std::vector<step>& wait : waits) {
        for (int sig : fatal_signals) {
            SCOPED_TRACE((wait.empty() ? "prompt" : wait.back().shown) + " signal " +
                         std::to_string(sig));
            pty_session tty(probed(spool));
            ASSERT_TRUE(take_steps(tty, wait));
            if (wait.empty() || wait.back().shown == "continue...") {
                ASSERT_TRUE(tty.wait_key_mode());
            }
            ASSERT_TRUE(tty.signal_program(sig));
            run_result r = tty.finish();
            EXPECT_EQ(r.probe.signal, sig) << "exit " << r.probe.exit_code;
            EXPECT_TRUE(tty.settings_as_before());
            EXPECT_TRUE(guard.untouched(r));
        }
    }
}

// A stop while a key is awaited hands the terminal back as it was; on continuing, the program
// takes single keys again and still ends cleanly.
TEST(SignalFaultsEndToEnd, StopAndContinueAtThePromptHandTheTerminalBackAndForth)
{
    if (under_memcheck())
        GTEST_SKIP() << "under valgrind a stop signal's default action does not stop the program";
    temp_spool spool;
    spool.write_pointer("");
    spool_guard guard(spool);
    pty_session tty(probed(spool));
    ASSERT_TRUE(take_steps(tty, {}));
    int program = tty.program_pid();
    ASSERT_TRUE(tty.signal_program(SIGTSTP));
    // Stopped, and the terminal in its own settings again.
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i, ::usleep(2000))
        stopped = process_state(program) == 'T';
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(tty.settings_as_before());
    ASSERT_TRUE(tty.signal_program(SIGCONT));
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("?");
    ASSERT_TRUE(tty.expect("x EXIT"));
    run_result r;
    ASSERT_TRUE(quit(tty, r));
    EXPECT_TRUE(guard.untouched(r));
}

// The interrupt key reaches the program from its own terminal, as it would under a shell.
TEST(SignalFaultsEndToEnd, InterruptKeyDuringAWalk)
{
    slow_spool fixture;
    spool_guard guard(fixture.spool);
    pty_session tty(probed(fixture.spool));
    ASSERT_TRUE(take_steps(tty, {{"s", "g1 "}}));
    tty.send("\x03");
    run_result r = tty.finish();
    EXPECT_EQ(r.probe.signal, SIGINT) << "exit " << r.probe.exit_code;
    EXPECT_TRUE(tty.settings_as_before());
    EXPECT_TRUE(guard.untouched(r));
}

// Every other signal whose default action ends the program, at the prompt in single-key mode and
// at a question in line mode: the terminal is put back first, and the program dies of that very
// signal. (No core files: the limit is 0.)
TEST(SignalFaultsEndToEnd, EverySignalThatEndsTheProgramRestoresTheTerminalFirst)
{
    temp_spool spool;
    spool.write_pointer("");
    spool_guard guard(spool);
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM,
                           SIGXCPU, SIGXFSZ, SIGPIPE, SIGQUIT};
    const std::vector<step> waits[] = {{}, {{"v", "File name? "}}};
    for (const std::vector<step>& wait : waits) {
        for (int sig : signals) {
            SCOPED_TRACE((wait.empty() ? "prompt" : "question") + std::string(" signal ") +
                         std::to_string(sig));
            pty_session tty(probed_shell(spool, "ulimit -c 0; exec " + probed_program));
            ASSERT_TRUE(take_steps(tty, wait));
            ASSERT_TRUE(tty.signal_program(sig));
            run_result r = tty.finish();
            EXPECT_EQ(r.probe.signal, sig) << "exit " << r.probe.exit_code;
            EXPECT_TRUE(tty.settings_as_before());
            EXPECT_TRUE(guard.untouched(r));
        }
    }
}

// Started with signals ignored, as under nohup or in a background job of a shell that ignores
// the interrupt keys: they stay ignored, the keys included, and the session goes on.
TEST(SignalFaultsEndToEnd, SignalsIgnoredAtStartStayIgnored)
{
    temp_spool spool;
    spool.write_pointer("");
    spool_guard guard(spool);
    pty_session tty(
        probed_shell(spool, "trap '' HUP INT QUIT TSTP USR1 PIPE; exec " + probed_program));
    ASSERT_TRUE(take_steps(tty, {}));
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGUSR1, SIGPIPE})
        ASSERT_TRUE(tty.signal_program(sig)) << sig;
    tty.send("\x03\x1c\x1a"); // ^C, ^\ and ^Z
    tty.send("?");
    ASSERT_TRUE(tty.expect("x EXIT")) << "the program has gone";
    run_result r;
    ASSERT_TRUE(quit(tty, r));
    EXPECT_TRUE(guard.untouched(r));
}

} // namespace
