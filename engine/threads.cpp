// The part of the threads that needs nothing of the host: the refusal that tests set.
#include "engine/threads.h"

#include <cerrno>

namespace {

// Threads still granted before every further one is refused; -1: no refusal. Set between walks.
int refuse_after = -1;

} // namespace

threads_handle* threads_start(void (*run)(void* arg), void* arg)
{
    if (refuse_after == 0) {
        errno = EAGAIN;
        return nullptr;
    }
    threads_handle* started = threads_host_start(run, arg);
    if (started && refuse_after > 0)
        --refuse_after;
    return started;
}

void threads_refuse_after(int count)
{
    refuse_after = count;
}
