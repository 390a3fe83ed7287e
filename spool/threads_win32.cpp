#include "spool/threads.h"

#include <windows.h>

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

// A console's Ctrl-C and Ctrl-Break reach the program's handler on a thread that the system
// starts for it, never on a worker, so a worker has nothing to block.
void threads_block_signals() {}
