#include "io/background.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Read back in a child, so that this process keeps its priorities: the thread that asked and a
// thread started afterwards, as the walk's workers are, both at nice 19 and in the idle class.
TEST(BackgroundIdle, LowersTheCpuAndIoPrioritiesOfEveryThreadStartedAfter)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int io_error = -1;
        bool ok = background_idle(io_error);
        int nice_main = ::getpriority(PRIO_PROCESS, 0);
        long io_main = ::syscall(SYS_ioprio_get, 1, 0);
        int nice_thread = 0;
        long io_thread = 0;
        std::thread([&] {
            nice_thread = ::getpriority(PRIO_PROCESS, 0);
            io_thread = ::syscall(SYS_ioprio_get, 1, 0);
        }).join();
        char line[128];
        int n = std::snprintf(line, sizeof line, "%d %d %d %ld %d %ld", ok, io_error, nice_main,
                              io_main >> 13, nice_thread, io_thread >> 13);
        if (::write(pipe_fds[1], line, static_cast<std::size_t>(n)) != n)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char got[128] = {};
    ASSERT_GT(::read(pipe_fds[0], got, sizeof got - 1), 0);
    ::close(pipe_fds[0]);
    int status;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(std::string(got), "1 0 19 3 19 3");
}

} // namespace
