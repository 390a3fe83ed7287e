#include "engine/threads.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall thread_main(void* arg)
{
    auto* handle = static_cast<threads_handle*>(arg);
    handle->run(handle->arg);
    return 0;
}

} // namespace

int threads_cpu_count()
{
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

// A process has one table of handles, which its threads share without taking a lock per open.
bool threads_own_files()
{
    return false;
}

// A console's Ctrl-C and Ctrl-Break reach the program's handler on a thread that the system
// starts for it, never on a worker, so a worker has nothing to block.
void threads_block_signals() {}

bool threads_host_start(threads_handle* handle)
{
    std::uintptr_t started =
        ::_beginthreadex(nullptr, static_cast<unsigned>(threads_stack_bytes), thread_main, handle,
                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == 0) {
        if (errno == 0)
            errno = EAGAIN;
        return false;
    }
    handle->host = started;
    return true;
}

void threads_host_join(threads_handle* handle)
{
    auto thread = reinterpret_cast<HANDLE>(handle->host);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

void threads_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    ::WaitOnAddress(reinterpret_cast<volatile void*>(&word), &seen, sizeof seen, INFINITE);
}

void threads_wake(std::atomic<std::uint32_t>& word, int count)
{
    if (count == INT_MAX) {
        ::WakeByAddressAll(reinterpret_cast<void*>(&word));
        return;
    }
    while (count-- > 0)
        ::WakeByAddressSingle(reinterpret_cast<void*>(&word));
}
