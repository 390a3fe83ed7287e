// The number of walk workers, which tests set to show that results do not depend on it.
#pragma once

#include <string>

#include "engine/pool.h"

// Puts the workers back to what the program uses when a test ends.
struct workers_guard {
    int saved = pool_workers();
    ~workers_guard() { pool_set_workers(saved); }
};

// The worker counts that tests compare: the main thread alone, one, two and eight workers.
constexpr int worker_counts[] = {0, 1, 2, 8};

// Runs "s", "a", "h" and "e" (one day) in a row in-process, as the menu runs them, on the spool
// that `paths` point into: returns their screens, their reports and the active and history files.
std::string run_spool_commands();
