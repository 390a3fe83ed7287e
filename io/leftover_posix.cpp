#include "io/leftover.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// A slot is taken while its flag is up; the path is written before the flag goes up and read
// only while it is, so that a signal handler sees a whole path or none.
char held[leftover_slots][leftover_path_room];
volatile std::sig_atomic_t taken[leftover_slots];

} // namespace

int leftover_hold(const char* path)
{
    std::size_t length = std::strlen(path);
    if (length >= static_cast<std::size_t>(leftover_path_room))
        return -1;
    for (int slot = 0; slot < leftover_slots; ++slot) {
        if (taken[slot])
            continue;
        std::memcpy(held[slot], path, length + 1);
        taken[slot] = 1;
        return slot;
    }
    return -1;
}

void leftover_release(int slot)
{
    if (slot >= 0 && slot < leftover_slots)
        taken[slot] = 0;
}

void leftover_remove_all()
{
    for (int slot = 0; slot < leftover_slots; ++slot) {
        if (!taken[slot])
            continue;
        ::unlink(held[slot]);
        taken[slot] = 0;
    }
}
