// The part of the threads that needs nothing of the host: the handle of a thread, and the spin
// lock.
#include "engine/threads.h"

#include <cerrno>
#include <thread>

#include "io/alloc.h"

threads_handle* threads_start(void (*run)(void* arg), void* arg)
{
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
    return handle;
}

void threads_join(threads_handle* thread)
{
    threads_host_join(thread);
    alloc_delete(thread);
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
