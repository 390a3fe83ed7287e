// What the walk's worker threads need from the host besides the files themselves: the CPUs, the
// threads themselves, and a wait on a word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The number of CPUs this process may run on (at least 1).
int threads_cpu_count();

// Gives the calling thread a table of open files of its own, so that its opens and closes wait for
// no other thread's (a table that threads share takes a lock for each). The files open in the
// table it had, but for the standard streams, are closed in its own: none of them is the
// thread's. Returns false when the host cannot (then the thread goes on with the table it
// shares), and nothing is closed.
bool threads_own_files();

// Blocks every signal in the calling thread, so that signals reach the main thread only and
// its handlers run there. A worker thread calls it first.
void threads_block_signals();

// A started thread (opaque to the callers of threads_start).
struct threads_handle;

// The stack of a thread of threads_start: small, as the walk's work is a few calls deep and keeps
// its buffers off the stack, so that an address-space limit leaves room for every worker. (A
// reservation of address space, not memory committed.)
constexpr std::size_t threads_stack_bytes = 128 * 1024;

// Starts run(arg) on a new thread with a stack of threads_stack_bytes. Returns null with errno
// set when the host refuses the thread (a thread or memory limit): the caller goes on with the
// threads it has.
threads_handle* threads_start(void (*run)(void* arg), void* arg);

// Waits for a thread of threads_start to end, and frees its handle.
void threads_join(threads_handle* thread);

// Blocks the calling thread while `word` holds `seen`, until threads_wake on it (or at times
// for no reason: the caller looks again). The host's own wait on an address, which costs
// nothing until a thread sleeps.
void threads_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen);

// Wakes up to `count` threads blocked in threads_wait on `word` (INT_MAX: all of them).
void threads_wake(std::atomic<std::uint32_t>& word, int count);

// A lock for the few instructions that the walk's threads hold it for, at a high rate (the
// pool's board and store, the spare directory streams). A waiter looks again a few times and
// then gives its CPU to any thread ready to run; it never sleeps in the host: a lock whose
// waiters sleep wakes each of them again on the way out, and on the walk's threads those
// wake-ups took more time than the work under the lock. lock() and unlock() are there for
// std::lock_guard.
struct threads_spin_lock {
    std::atomic<bool> held{false};
    void lock();
    void unlock();
};

// The host's half (threads_posix.cpp, threads_win32.cpp), for threads.cpp alone.
//
// A started thread as threads.cpp keeps it: what it runs, and the host's own handle of it, which
// fits in a word on each host.
struct threads_handle {
    void (*run)(void* arg) = nullptr;
    void* arg = nullptr;
    std::uintptr_t host = 0;
};

// Starts handle->run(handle->arg) on a new thread with a stack of threads_stack_bytes, and keeps
// the host's handle of it in handle->host. Returns false with errno set when the host refuses
// the thread. A plain name, so that a test's link may stand in for it (testing/refused_threads).
extern "C" bool threads_host_start(threads_handle* handle);

// Waits for the thread of `handle` to end, and lets the host's handle of it go.
void threads_host_join(threads_handle* handle);
