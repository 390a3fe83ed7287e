#include "spool/threads.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <new>
#include <vector>

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct threads_handle {
    pthread_t thread;
    void (*run)(void*) = nullptr;
    void* arg = nullptr;
};

namespace {

// The walk's work is a few calls deep and keeps its buffers off the stack.
constexpr std::size_t worker_stack = 128 * 1024;

// Open files beyond this many are never counted: the walk holds far fewer at once.
constexpr int budget_reach = 4096;

int refuse_after = -1;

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

void threads_block_signals()
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

threads_handle* threads_start(void (*run)(void* arg), void* arg)
{
    if (refuse_after == 0) {
        errno = EAGAIN;
        return nullptr;
    }
    auto* handle = new (std::nothrow) threads_handle;
    if (!handle) {
        errno = ENOMEM;
        return nullptr;
    }
    handle->run = run;
    handle->arg = arg;
    pthread_attr_t attr;
    int failed = ::pthread_attr_init(&attr);
    if (failed == 0) {
        ::pthread_attr_setstacksize(&attr, worker_stack);
        failed = ::pthread_create(&handle->thread, &attr, thread_main, handle);
        ::pthread_attr_destroy(&attr);
    }
    if (failed != 0) {
        delete handle;
        errno = failed;
        return nullptr;
    }
    if (refuse_after > 0)
        --refuse_after;
    return handle;
}

void threads_join(threads_handle* thread)
{
    ::pthread_join(thread->thread, nullptr);
    delete thread;
}

// A futex of this process only. The atomic word is the plain 32-bit word it holds.
void threads_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
              nullptr, 0);
}

void threads_wake(std::atomic<std::uint32_t>& word, bool all)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE,
              all ? INT_MAX : 1, nullptr, nullptr, 0);
}

void threads_refuse_after(int count)
{
    refuse_after = count;
}

// One poll over the descriptors below the limit tells which are open: a closed one comes back
// as POLLNVAL.
int threads_open_budget()
{
    struct rlimit limit;
    int most = budget_reach;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t{budget_reach})
        most = static_cast<int>(limit.rlim_cur);
    std::vector<pollfd> fds(static_cast<std::size_t>(most));
    for (int fd = 0; fd < most; ++fd)
        fds[static_cast<std::size_t>(fd)] = pollfd{fd, 0, 0};
    int open = 0;
    if (::poll(fds.data(), fds.size(), 0) < 0)
        return most / 2; // cannot tell: assume half of them are taken
    for (const pollfd& p : fds)
        if (!(p.revents & POLLNVAL))
            ++open;
    return most - open;
}
