#include "engine/threads.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <type_traits>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The handle of a thread is a word here.
static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(std::uintptr_t));

namespace {

void* thread_main(void* arg)
{
    auto* handle = static_cast<threads_handle*>(arg);
    handle->run(handle->arg);
    return nullptr;
}

} // namespace

int threads_cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count;
}

bool threads_own_files()
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer follows descriptors by number across the whole process, and would take
    // one thread's descriptor 3 and another's for the same file: its builds share the table, and
    // the walk runs as it does wherever the host refuses this.
    return false;
#endif
    if (::unshare(CLONE_FILES) != 0)
        return false;
    // The copy holds every file the program had open (an output file among them), which the
    // thread must not keep: all but the standard streams, which reports would still reach.
    if (::close_range(3, ~0U, 0) != 0) {
        struct rlimit limit;
        rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < most && fd < 65536; ++fd)
            ::close(static_cast<int>(fd));
    }
    return true;
}

void threads_block_signals()
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

bool threads_host_start(threads_handle* handle)
{
    pthread_attr_t attr;
    int failed = ::pthread_attr_init(&attr);
    if (failed == 0) {
        ::pthread_attr_setstacksize(&attr, threads_stack_bytes);
        pthread_t thread;
        failed = ::pthread_create(&thread, &attr, thread_main, handle);
        if (failed == 0)
            handle->host = static_cast<std::uintptr_t>(thread);
        ::pthread_attr_destroy(&attr);
    }
    if (failed != 0) {
        errno = failed;
        return false;
    }
    return true;
}

void threads_host_join(threads_handle* handle)
{
    ::pthread_join(static_cast<pthread_t>(handle->host), nullptr);
}

// A futex of this process only. The atomic word is the plain 32-bit word it holds.
void threads_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
              nullptr, 0);
}

void threads_wake(std::atomic<std::uint32_t>& word, int count)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count,
              nullptr, nullptr, 0);
}
