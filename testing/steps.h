// The one driver of sessions on a pseudo-terminal: waits until the screen shows a text, and takes
// steps of typing, each with what the screen shows once it has been taken in. It reads either the
// screen's bytes or, for a program on wine's console, the text that the console draws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

// What to type on a terminal, step by step, and what the screen shows once each step has been
// taken in ("" when it shows nothing to wait for).
struct step {
    std::string send, shown;
};

// The text of what wine's console draws on a terminal: each cursor move forward by n is n
// blanks, every other control sequence is dropped, and line ends are LF.
std::string drawn_text(const std::string& screen);

// How a session's screen is waited on. With no `view`, its bytes from tty.seen on, the mark that
// pty_session::expect also moves; with one, the text that `view` makes of the bytes, from `seen`
// on.
struct screen_reader {
    pty_session& tty;
    std::string (*view)(const std::string& screen) = nullptr;
    int timeout_ms = 20000; // for each wait
    std::size_t seen = 0;
};

// Reads the screen until one of `texts` shows up after what the waits have consumed, the one
// that starts first when several do, and consumes up to its end. Returns its index, or -1 when
// nothing came in time or the program ended first.
int wait_for_any(screen_reader& screen, const std::vector<std::string>& texts);
bool wait_for(screen_reader& screen, const std::string& text);

// Sends each step's bytes and waits for what it shows.
testing::AssertionResult take_steps(screen_reader& screen, const std::vector<step>& steps);

// Waits for the first prompt on the screen's bytes, in single-key mode, then takes the steps.
testing::AssertionResult take_steps(pty_session& tty, const std::vector<step>& steps);

// Ends a session as the operator does: waits until the screen shows `shown` (the prompt; "" when
// there is nothing left to wait for) and the terminal is in single-key mode, types "x" and waits
// for the program to end. Succeeds when the program (under the probe, the probe's report of it)
// exited with `status` and the terminal's settings are as they were before it started. `r` gets
// the run; with a view, its out is the view's text.
testing::AssertionResult quit(screen_reader& screen, run_result& r, int status = 0,
                              const std::string& shown = "Spindrel> ");
testing::AssertionResult quit(pty_session& tty, run_result& r, int status = 0,
                              const std::string& shown = "Spindrel> ");
