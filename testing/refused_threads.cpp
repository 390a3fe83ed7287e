#include "testing/refused_threads.h"

#include <cerrno>

#include "engine/threads.h"

namespace {

// Threads still granted before every further one is refused; -1: no refusal.
int refuse_after = -1;

} // namespace

// The host's own start, and what the linker puts in its place (GNU ld's --wrap).
extern "C" bool __real_threads_host_start(threads_handle* handle);

extern "C" bool __wrap_threads_host_start(threads_handle* handle)
{
    if (refuse_after == 0) {
        errno = EAGAIN;
        return false;
    }
    bool started = __real_threads_host_start(handle);
    if (started && refuse_after > 0)
        --refuse_after;
    return started;
}

void threads_refuse_after(int count)
{
    refuse_after = count;
}
