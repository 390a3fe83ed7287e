// What the walk's worker threads need from the host besides the files themselves.
#pragma once

// The number of CPUs this process may run on (at least 1).
int threads_cpu_count();

// Blocks every signal in the calling thread, so that signals reach the main thread only and
// its handlers run there. A worker thread calls it first.
void threads_block_signals();
