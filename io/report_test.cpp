#include "io/report.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/capture.h"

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
    const int errors[] = {ENOENT,   EACCES,    EEXIST, ENOSPC, ENOTDIR, ENAMETOOLONG, EROFS,
                          EBADF,    EPIPE,     EIO,    EISDIR, EINVAL,  EPERM,        ERANGE,
                          ENOSYS,   EMSGSIZE,  EOVERFLOW, ELOOP};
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

} // namespace
