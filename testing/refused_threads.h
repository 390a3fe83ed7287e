// Threads refused as a thread limit refuses them, for tests of the walk on fewer workers than it
// asked for. The unit tests' link stands in for the host's start of a thread
// (-Wl,--wrap=threads_host_start), so that the program itself has no such switch.
#pragma once

// From now on the host refuses every thread after `count` more have started; -1 (the start)
// lifts the refusal. Call it between walks.
void threads_refuse_after(int count);
