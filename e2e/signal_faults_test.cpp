#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "testing/screens.h"
#include "e2e/faults.h"
#include "testing/sandbox.h"
#include "testing/temp_spool.h"

namespace {

// A spool whose walk takes many seconds: 2000 groups that all name one directory of 5000 files.
struct slow_spool {
    temp_spool spool;
    slow_spool()
    {
        spool.add_group("news/big");
        add_empty_files(spool.host("news/big"), 5000);
        spool.write_pointer(same_dir_groups("g", 2000, "/spool/news/big"));
    }
};

const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};

TEST(SignalFaultsEndToEnd, SignalDuringAWalkEndsTheProgramWithTerminalAndSpoolIntact)
{
    slow_spool fixture;
    spool_guard guard(fixture.spool);
    for (const char* key : {"s", "a"}) {
        for (int sig : fatal_signals) {
            SCOPED_TRACE(std::string(key) + " signal " + std::to_string(sig));
            pty_session tty(probed(fixture.spool));
            ASSERT_TRUE(tty.expect("Spindrel> "));
            ASSERT_TRUE(tty.wait_key_mode());
            tty.send(key);
            ASSERT_TRUE(tty.expect("g1 ")) << tty.screen; // the walk is under way
            ASSERT_TRUE(tty.signal_program(sig));
            run_result r = tty.finish();
            EXPECT_EQ(r.probe.signal, sig) << "exit " << r.probe.exit_code;
            EXPECT_EQ(r.out.find("g1999 "), std::string::npos); // it did not run to the end
            EXPECT_TRUE(tty.settings_as_before());
            EXPECT_TRUE(guard.untouched(r));
        }
    }
}

// At the prompt the terminal is in single-key mode: every way out puts it back.
TEST(SignalFaultsEndToEnd, SignalWhileAKeyIsAwaitedRestoresTheTerminal)
{
    temp_spool spool;
    spool.write_pointer("");
    spool_guard guard(spool);
    for (int sig : fatal_signals) {
        SCOPED_TRACE(sig);
        pty_session tty(probed(spool));
        ASSERT_TRUE(tty.expect("Spindrel> "));
        ASSERT_TRUE(tty.wait_key_mode());
        ASSERT_TRUE(tty.signal_program(sig));
        run_result r = tty.finish();
        EXPECT_EQ(r.probe.signal, sig) << "exit " << r.probe.exit_code;
        EXPECT_TRUE(tty.settings_as_before());
        EXPECT_TRUE(guard.untouched(r));
    }
}

TEST(SignalFaultsEndToEnd, InterruptKeyDuringAWalk)
{
    slow_spool fixture;
    spool_guard guard(fixture.spool);
    pty_session tty(probed(fixture.spool));
    ASSERT_TRUE(tty.expect("Spindrel> "));
    ASSERT_TRUE(tty.wait_key_mode());
    tty.send("s");
    ASSERT_TRUE(tty.expect("g1 ")) << tty.screen;
    tty.send("\x03");
    run_result r = tty.finish();
    EXPECT_EQ(r.probe.signal, SIGINT) << "exit " << r.probe.exit_code;
    EXPECT_TRUE(tty.settings_as_before());
    EXPECT_TRUE(guard.untouched(r));
}

} // namespace
