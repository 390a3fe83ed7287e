/*
 * Drives a program on a pseudo-terminal by polling the master side, adding what arrives to
 * tty.screen and searching that for expected texts. Each match moves a mark past its end, so one
 * piece of output cannot satisfy two waits. take_steps and quit are built on these waits, and
 * their pty_session forms wrap the session in a screen_reader without a view.
 */
#include "testing/steps.h"

#include <chrono>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

namespace {

// The steady clock keeps deadlines right when the system time is changed.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string drawn_text(const std::string& screen)
{
    std::string text;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        char c = screen[i];
        if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t end = i + 2;
            // Digits and semicolons lie below 0x40, so the first byte from 0x40 to 0x7e ends the
            // sequence: "\x1b[12C" stops at C and becomes twelve blanks. A sequence cut off by the
            // end of the text is dropped.
            while (end < screen.size() && !(screen[end] >= 0x40 && screen[end] <= 0x7e))
                ++end;
            if (end < screen.size() && screen[end] == 'C')
                text.append(static_cast<std::size_t>(std::atoi(screen.c_str() + i + 2)), ' ');
            // The loop's own increment then steps past the final byte.
            i = end;
        } else if (c != '\r') {
            text.push_back(c);
        }
    }
    return text;
}

int wait_for_any(screen_reader& screen, const std::vector<std::string>& texts)
{
    pty_session& tty = screen.tty;
    // Drawn text and raw bytes differ in length, so an offset into one means nothing in the other
    // and each has its own mark.
    std::size_t& seen = screen.view ? screen.seen : tty.seen;
    long long deadline = now_ms() + screen.timeout_ms;
    char buf[4096];
    for (;;) {
        // Drawn afresh from all the bytes each time round, because a control sequence may arrive
        // split between two reads.
        std::string viewed = screen.view ? screen.view(tty.screen) : std::string();
        const std::string& text = screen.view ? viewed : tty.screen;
        std::size_t best = std::string::npos, length = 0;
        int which = -1;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::size_t at = text.find(texts[i], seen);
            // npos is the largest value, so a text that is absent never wins; on a tie the earlier
            // index stays.
            if (at < best) {
                best = at;
                length = texts[i].size();
                which = static_cast<int>(i);
            }
        }
        if (which >= 0) {
            seen = best + length;
            return which;
        }
        // Looked at only after the search, so a text that has already been read counts even when
        // the time is up.
        long long left = deadline - now_ms();
        if (left <= 0)
            return -1;
        struct pollfd pfd = {tty.master, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again.
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::read(tty.master, buf, sizeof buf);
        if (n <= 0)
            return -1; // the program has gone
        tty.screen.append(buf, static_cast<std::size_t>(n));
    }
}

bool wait_for(screen_reader& screen, const std::string& text)
{
    return wait_for_any(screen, {text}) == 0;
}

testing::AssertionResult take_steps(screen_reader& screen, const std::vector<step>& steps)
{
    for (const step& s : steps) {
        screen.tty.send(s.send);
        // A step with nothing to show is followed by the next one at once.
        if (!s.shown.empty() && !wait_for(screen, s.shown))
            return testing::AssertionFailure()
                   << "no " << s.shown << " after " << s.send << ": "
                   << (screen.view ? screen.view(screen.tty.screen) : screen.tty.screen);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult take_steps(pty_session& tty, const std::vector<step>& steps)
{
    screen_reader screen{tty};
    if (!wait_for(screen, "Spindrel> ") || !tty.wait_key_mode())
        return testing::AssertionFailure() << "no prompt: " << tty.screen;
    return take_steps(screen, steps);
}

testing::AssertionResult quit(screen_reader& screen, run_result& r, int status,
                              const std::string& shown)
{
    pty_session& tty = screen.tty;
    auto seen = [&] { return screen.view ? screen.view(tty.screen) : tty.screen; };
    if (!shown.empty() && !wait_for(screen, shown))
        return testing::AssertionFailure() << "no " << shown << " to quit at: " << seen();
    if (!tty.wait_key_mode(screen.timeout_ms))
        return testing::AssertionFailure() << "no single-key mode to quit in: " << seen();
    tty.send("x");
    r = tty.finish(screen.timeout_ms);
    if (screen.view)
        r.out = screen.view(r.out);
    int exit_code = tty.probed ? r.probe.exit_code : r.exit_code;
    int signal = tty.probed ? r.probe.signal : r.signal;
    if (exit_code != status)
        return testing::AssertionFailure() << "exit " << exit_code << " (signal " << signal
                                           << "), not " << status << ", on x: " << r.out;
    // Compared only after finish, when the program has had its chance to put the settings back.
    if (!tty.settings_as_before())
        return testing::AssertionFailure() << "the terminal is not as it was: " << r.out;
    return testing::AssertionSuccess();
}

testing::AssertionResult quit(pty_session& tty, run_result& r, int status, const std::string& shown)
{
    screen_reader screen{tty};
    return quit(screen, r, status, shown);
}
