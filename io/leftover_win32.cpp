#include "io/leftover.h"

#include <windows.h>

namespace {

// A slot is taken while its flag is up; the name, converted to the host's form when it is held,
// is written before the flag goes up. The console's control handler removes the files on a
// thread of its own.
wchar_t held[leftover_slots][leftover_path_room];
volatile LONG taken[leftover_slots];

} // namespace

int leftover_hold(const char* path)
{
    for (int slot = 0; slot < leftover_slots; ++slot) {
        if (taken[slot])
            continue;
        int n = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, held[slot], leftover_path_room);
        if (n <= 0)
            return -1;
        ::InterlockedExchange(&taken[slot], 1);
        return slot;
    }
    return -1;
}

void leftover_release(int slot)
{
    if (slot >= 0 && slot < leftover_slots)
        ::InterlockedExchange(&taken[slot], 0);
}

void leftover_remove_all()
{
    for (int slot = 0; slot < leftover_slots; ++slot)
        if (::InterlockedExchange(&taken[slot], 0))
            ::DeleteFileW(held[slot]);
}
