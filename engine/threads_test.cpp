#include "engine/threads.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The spin lock lets one thread at a time in, and what one did inside is seen by the next: a
// count kept in a plain word under it comes out whole from many threads at once, more threads
// than this machine may have CPUs, so that some holders lose their CPU while they hold it.
TEST(SpinLock, OneThreadAtATimeAndEachSeesTheLast)
{
    threads_spin_lock lock;
    long count = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int threads = 16;
    constexpr int rounds = 20000;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::lock_guard<threads_spin_lock> held(lock);
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                ++count;
                inside.fetch_sub(1);
            }
        });
    for (std::thread& t : running)
        t.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(count, long{threads} * rounds);
}

} // namespace
