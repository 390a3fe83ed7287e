// The sleep places' slow halves: a sleep, and a look for a while before it.
#include "engine/pool/sleep.h"

#include <thread>

void place_sleep(sleep_place& place, std::uint32_t seen, const void* what)
{
    place.waits_for.store(what);
    place.sleepers.fetch_add(1);
    if (place.changes.load() == seen)
        threads_wait(place.changes, seen);
    place.sleepers.fetch_sub(1);
}

bool place_spin(sleep_place& place, std::uint32_t seen, std::chrono::microseconds budget)
{
    auto until = std::chrono::steady_clock::now() + budget;
    for (unsigned turn = 0;; ++turn) {
        if (place.changes.load() != seen)
            return true;
        if (turn % 64 == 63 && std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
}
