// The pool's workers: threads started once, each looking for a paused listing to go on with, a
// job to claim or a chunk on the board to help with, and sleeping when there is none. Their
// start and stop change the walker's fields of the workers (`workers`, `running`, `to_start`)
// and `stopping`, and the count that works, `working`, the gauge's; a worker changes `spinners`
// and its own room, and the rest only through the jobs' and the chunks' calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pool/records.h"

// Entries fetched by every thread of the walk so far.
std::uint64_t workers_fetched(pool_state& p);

// Lets `count` workers work from now on. Those now left out that sleep for want of work are
// woken too, to move to `parked`: a wake-up for new work that reached one of them would be lost.
// A count of every worker is stored as no limit at all, so that a change from one to the other
// wakes nobody.
void workers_set_working(pool_state& p, int count);

// Stops every worker started and waits for each to end, then frees their records: the next walk
// starts them anew. From the walker, between walks.
void workers_stop(pool_state& p);

// Whether the walker can still have walker_headroom bytes for itself, and `beyond` more.
bool walker_has_headroom(std::size_t beyond = 0);

// Readies up to `count` workers, each with its room to fetch in, and starts the first; the
// walker starts the others once it has posted its first jobs (workers_start_rest). A room that
// finds no memory leaves the walk to those before it.
void workers_start(pool_state& p, int count);

// From the walker, the first time it waits in a walk: starts every worker readied and not yet
// started. By then it has posted the window's jobs, and the first worker lists them while the
// others come up; started before the first job was posted, as many workers as the CPUs kept the
// walk waiting for as long as their starts took (most of a short walk on many CPUs). Returns
// whether any were to start.
bool workers_start_rest(pool_state& p);
