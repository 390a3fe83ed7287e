#include "io/background.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The I/O priority call's words, as the kernel defines them (the C library has no wrapper).
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_idle = 3;

} // namespace

bool background_idle(int& io_error)
{
    // On Linux both apply to the calling thread, and the threads it starts inherit them.
    if (::setpriority(PRIO_PROCESS, 0, 19) != 0)
        return false;
#ifdef SYS_ioprio_set
    io_error = ::syscall(SYS_ioprio_set, ioprio_who_process, 0,
                         ioprio_class_idle << ioprio_class_shift) == 0
                   ? 0
                   : errno;
#else
    io_error = ENOSYS;
#endif
    return true;
}

bool background_error_screen()
{
    return ::isatty(STDERR_FILENO) != 0;
}
