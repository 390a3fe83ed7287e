#include <csignal>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/screens.h"
#include "testing/temp_spool.h"

namespace {

// Standard input that ends while a command waits for an answer: the answer keeps what the reply
// held before, the command runs to its end with it, and the program ends at the next prompt as
// it does on "x". Nothing waits for input that cannot come.
TEST(InputFaultsEndToEnd, InputEndingInAQuestionLeavesTheReplyAndTheProgramEnds)
{
    const std::string article = "Message-ID: <1@x>\n";
    const std::string expired =
        "e\n" + expire_question + "\n\nNewsgroup: g\n1     EXP " + expire_totals(article.size(), 1);
    const std::string current =
        "e\n" + expire_question + "\n\nNewsgroup: g\n1     OK  " + expire_totals(0, 0);
    const std::string view = "v\nFile name? ";
    const std::string create =
        "c\nNewsgroup name ? Path for news storage ? View files generated ? ";
    std::string wipe;
    for (int i = 0; i < 27; ++i)
        wipe += "\b \b";
    auto active = [](const std::string& name) {
        return "g 00001 00001 y\n" + name + " 00000 00001 y\n";
    };
    auto pointer = [](const std::string& line) { return "g /spool/news/g\n" + line + "\n"; };
    auto shown = [&](const std::string& name, const std::string& line) {
        return "\n/tmp/active:\n" + active(name) + "\nPress a key to continue..." + wipe +
               "\n/tmp/pointer:\n" + pointer(line);
    };
    const std::string no_file = "Can't open file for read.: No such file or directory\n";
    struct row {
        std::string input, screen, err, active, pointer;
    };
    const row rows[] = {
        // The reply starts empty: no days, and no name.
        {"e", expired, "", "<missing>", "<missing>"},
        {"v", view, no_file, "<missing>", "<missing>"},
        {"c", create, "", active(""), pointer(" ")},
        // The answer before is kept, whatever command it was given to.
        {"e100000\ne", current + prompt + current, "", "<missing>", "<missing>"},
        {"v/spool/news/g/1\nv", view + article + prompt + view + article, "", "<missing>",
         "<missing>"},
        {"cnew", create, "", active("new"), pointer("new new")},
        {"cnew\n/p", create, "", active("new"), pointer("new /p")},
        {"vyes\nc", view + prompt + create + shown("yes", "yes yes"), no_file, active("yes"),
         pointer("yes yes")},
        // A last line without its line end is still a whole answer.
        {"e100000", current, "", "<missing>", "<missing>"},
        // At the pause, the end of input ends the pause as a key does.
        {"cnew\n/p\ny\n", create + shown("new", "new /p"), "", active("new"), pointer("new /p")},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.input);
        temp_spool spool;
        spool.add_article("news/g", "1", article, 1'000'000'000);
        spool.write_pointer("g /spool/news/g\n");
        spool_guard guard(spool);
        run_result r = run_piped(probed(spool), c.input, 20000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.probe.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(after_greeting(r.out), menu + prompt + c.screen + prompt + "\n");
        EXPECT_EQ(read_file(spool.tmp_dir() + "/active"), c.active);
        EXPECT_EQ(read_file(spool.tmp_dir() + "/pointer"), c.pointer);
        EXPECT_TRUE(guard.untouched(r));
    }
}

// One group with one article, and the files "a" and "h" make of it.
struct small_spool {
    temp_spool spool;
    small_spool()
    {
        spool.add_article("news/g", "1", "Message-ID: <1@x>\n");
        spool.write_pointer("g /spool/news/g\n");
    }
    std::string active() const { return read_file(spool.tmp_dir() + "/active"); }
    std::string history() const { return read_file(spool.tmp_dir() + "/history"); }
};
const std::string small_active = "g 00001 00001 y\n";
const std::string small_history = history_line("<1@x>", "g", "1");

// Standard output that cannot be written: every command still runs and writes its files whole,
// the failure is reported once, and the run ends with status 1. A closed pipe with SIGPIPE at its
// default still ends the program by that signal, before anything is read. Enough groups that the
// screen's buffer is written out while /tmp/active and /tmp/history are open: none of it may land
// in them.
TEST(InputFaultsEndToEnd, StandardOutputThatCannotBeWrittenIsReportedOnceAndFailsTheRun)
{
    // The reader of the pipe has gone before the program starts.
    const std::string closed_pipe = "exec > >(exit 0); wait $!; ";
    struct row {
        std::string script, err;
        int status, signal;
        bool files;
    };
    const row rows[] = {
        {">/dev/full", "Can't write standard output: No space left on device\n", 1, 0, true},
        {">&-", "Can't write standard output: Bad file descriptor\n", 1, 0, true},
        {"trap '' PIPE; " + closed_pipe, "Can't write standard output: Broken pipe\n", 1, 0, true},
        {closed_pipe, "", -1, SIGPIPE, false},
    };
    std::string active, history;
    for (int i = 0; i < 1000; ++i) {
        std::string group = std::string("g").append(std::to_string(i));
        active.append(group).append(" 00001 00001 y\n");
        history.append(history_line("<1@x>", group, "1"));
    }
    for (const row& c : rows) {
        SCOPED_TRACE(c.script);
        small_spool fixture;
        fixture.spool.write_pointer(same_dir_groups("g", 1000, "/spool/news/g"));
        spool_guard guard(fixture.spool);
        std::string script = c.script.back() == ' ' ? c.script + "exec " + probed_program
                                                    : "exec " + probed_program + " " + c.script;
        run_result r = run_piped(probed_shell(fixture.spool, script), "sahx", 20000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.probe.exit_code, c.status);
        EXPECT_EQ(r.probe.signal, c.signal);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(fixture.active() == (c.files ? active : "<missing>"));
        EXPECT_TRUE(fixture.history() == (c.files ? history : "<missing>"));
        EXPECT_TRUE(guard.untouched(r));
    }
}

// The same on a terminal whose output goes to a full device: the report shows at once, the
// session goes on, and the terminal is as it was afterwards.
TEST(InputFaultsEndToEnd, FullStandardOutputOnATerminalIsReportedAndTheSessionGoesOn)
{
    small_spool fixture;
    spool_guard guard(fixture.spool);
    pty_session tty(probed_shell(fixture.spool, "exec " + probed_program + " >/dev/full"));
    ASSERT_TRUE(tty.expect("Can't write standard output: No space left on device\r\n"));
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("a");
    // The prompt goes to the full device: nothing on the screen says that "a" is done.
    run_result r;
    ASSERT_TRUE(quit(tty, r, 1, ""));
    EXPECT_EQ(r.out.find("Can't write", r.out.find("Can't write") + 1), std::string::npos)
        << "reported more than once: " << r.out;
    EXPECT_EQ(fixture.active(), small_active);
    EXPECT_TRUE(guard.untouched(r));
}

// On a terminal, ^D at a question ends only that answer, which keeps the reply it held; the next
// question, and then the prompt, wait for the terminal again.
TEST(InputFaultsEndToEnd, EndOfInputAtAQuestionOnATerminalEndsOnlyThatAnswer)
{
    struct row {
        std::vector<step> steps;
        std::string pointer;
    };
    const row rows[] = {
        {{{"v", "File name? "}, {"\x04", "Can't open file for read.: No such file"}}, "<missing>"},
        {{{"e", "days? "}, {"\x04", "Articles expired: 1"}}, "<missing>"},
        {{{"c", "name ? "}, {"\x04", "storage ? "}, {"/p\n", "generated ? "}, {"\x04", ""}},
         "g /spool/news/g\n /p\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.steps[0].send);
        small_spool fixture;
        spool_guard guard(fixture.spool);
        pty_session tty(probed(fixture.spool));
        ASSERT_TRUE(take_steps(tty, c.steps));
        ASSERT_TRUE(tty.expect("Spindrel> "));
        ASSERT_TRUE(tty.wait_key_mode());
        tty.send("?");
        ASSERT_TRUE(tty.expect("x EXIT")) << "the program has gone";
        run_result r;
        ASSERT_TRUE(quit(tty, r));
        EXPECT_EQ(read_file(fixture.spool.tmp_dir() + "/pointer"), c.pointer);
        EXPECT_TRUE(guard.untouched(r));
    }
}

// A terminal left non-blocking by another program: the key is waited for, without spending
// processor time, and the session runs as on any terminal.
TEST(InputFaultsEndToEnd, NonBlockingTerminalIsWaitedOn)
{
    small_spool fixture;
    spool_guard guard(fixture.spool);
    sandbox_opts opts = probed(fixture.spool);
    opts.nonblocking_input = true;
    pty_session tty(opts);
    ASSERT_TRUE(take_steps(tty, {}));
    long before = tty.cpu_ticks();
    ::usleep(500000);
    EXPECT_LE(tty.cpu_ticks() - before, 5) << "the wait spins";
    ASSERT_GT(tty.program_pid(), 0) << "the program has gone";
    tty.send("v");
    ASSERT_TRUE(tty.expect("File name? "));
    tty.send("/spool/news/g/1\n");
    ASSERT_TRUE(tty.expect("Message-ID: <1@x>"));
    run_result r;
    ASSERT_TRUE(quit(tty, r));
    EXPECT_TRUE(guard.untouched(r));
}

// Standard input that fails to read (a directory, a closed descriptor) is not its end: it is
// reported and the run fails.
TEST(InputFaultsEndToEnd, ReadErrorOnStandardInputIsReportedAndFailsTheRun)
{
    const struct {
        std::string redirect, reason;
    } rows[] = {{"</", "Is a directory"}, {"<&-", "Bad file descriptor"}};
    for (const auto& c : rows) {
        SCOPED_TRACE(c.redirect);
        small_spool fixture;
        spool_guard guard(fixture.spool);
        run_result r = run_piped(
            probed_shell(fixture.spool, "exec " + probed_program + " " + c.redirect), "", 20000);
        EXPECT_EQ(r.probe.exit_code, 1);
        EXPECT_EQ(r.err, "Can't read standard input: " + c.reason + "\n");
        EXPECT_EQ(after_greeting(r.out), menu + prompt);
        EXPECT_TRUE(guard.untouched(r));
    }
}

} // namespace
