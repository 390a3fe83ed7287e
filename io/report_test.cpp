#include "io/report.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/fake_term.h"

namespace {

std::string reported(int error)
{
    screen_text screen = capture([&] {
        errno = error;
        report("Can't");
    });
    return screen.err;
}

// Every errno value that the program sets itself, and each one that the Windows glue maps the
// host's codes to, is reported with a text that says what it is, on every host: the Windows C
// runtime has texts only for the oldest values.
TEST(Report, EveryReasonTheProgramGivesHasAText)
{
    // Not the shortages (ENOMEM, EMFILE, ENFILE, EAGAIN): reporting one makes the run a failure.
    const int errors[] = {ENOENT, EACCES, EEXIST, ENOSPC,   ENOTDIR,   ENAMETOOLONG,
                          EROFS,  EBADF,  EPIPE,  EIO,      EISDIR,    EINVAL,
                          EPERM,  ERANGE, ENOSYS, EMSGSIZE, EOVERFLOW, ELOOP};
    for (int error : errors) {
        SCOPED_TRACE(error);
        std::string text = reported(error);
        EXPECT_EQ(text.rfind("Can't: ", 0), 0u) << text;
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
        EXPECT_GT(text.size(), std::strlen("Can't: \n") + 5) << text;
    }
    EXPECT_EQ(reported(errno_not_regular), "Can't: Not a regular file\n");
    EXPECT_EQ(reported(EMSGSIZE), "Can't: Message too long\n");
    EXPECT_FALSE(run_failed());
}

// A path or a name in a report reaches a terminal as names reach the screen, every character that
// is not printable as "?"; anywhere else every byte stays. A long path goes out whole, its
// characters unbroken.
TEST(Report, PathsShowAsNamesDoOnATerminalAndAsTheyAreElsewhere)
{
    const std::string dir = "/spool/t\x1b]0;owned\x07" + std::string(600, 'x') + "\xc3\xbc";
    const std::string name = "1\x9b"
                             "2J";
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        fake_term = fake_term_state{};
        fake_term.error_screen = terminal;
        screen_text screen = capture([&] {
            errno = ENOENT;
            report_path("Can't stat ", dir, name);
        });
        std::string shown = terminal
                                ? "/spool/t?]0;owned?" + std::string(600, 'x') + "\xc3\xbc/1?2J"
                                : dir + "/" + name;
        EXPECT_EQ(screen.err, "Can't stat " + shown + ": No such file or directory\n");
    }
    fake_term = fake_term_state{};
}

} // namespace
