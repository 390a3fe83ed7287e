// The part of the threads that needs nothing of the host: the handle of a thread, the refusal
// that tests set, and the spin lock.
#include "engine/threads.h"

#include <cerrno>
#include <thread>

#include "io/alloc.h"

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
    auto* handle = alloc_new<threads_handle>();
    if (!handle) {
        errno = ENOMEM;
        return nullptr;
    }
    handle->run = run;
    handle->arg = arg;
    if (!threads_host_start(handle)) {
        int error = errno;
        alloc_delete(handle);
        errno = error;
        return nullptr;
    }
    if (refuse_after > 0)
        --refuse_after;
    return handle;
}

void threads_join(threads_handle* thread)
{
    threads_host_join(thread);
    alloc_delete(thread);
}

void threads_refuse_after(int count)
{
    refuse_after = count;
}

void threads_spin_lock::lock()
{
    for (;;) {
        if (!held.exchange(true, std::memory_order_acquire))
            return;
        for (int turn = 0; held.load(std::memory_order_relaxed); ++turn)
            if (turn >= 64)
                std::this_thread::yield();
    }
}

void threads_spin_lock::unlock()
{
    held.store(false, std::memory_order_release);
}
