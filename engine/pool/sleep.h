// The sleep places of the pool: where a thread with nothing to do sleeps and how whoever changes
// what it waits for wakes it, and the wake-ups of the workers for new work. These change only
// the places' own words (`changes`, `sleepers`, `waits_for`); workers_notify and
// workers_kick_for_jobs read the pool's counters and change nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

#include "engine/pool/records.h"
#include "engine/threads.h"

// How long a thread with nothing to do looks for more before it sleeps. A sleep and the wake-up
// that ends it cost more than a large directory's lister takes to hand the next chunk over, so
// a worker looks for longer than that, and so the
// workers stay awake while the work flows; the walker waits for entries already being fetched.
constexpr std::chrono::microseconds worker_spin{150};
constexpr std::chrono::microseconds walker_spin{50};

inline std::uint32_t place_look(sleep_place& place)
{
    return place.changes.load();
}

// Sleeps unless the place has changed since place_look gave `seen`, or until woken (or at times
// for no reason: the caller looks again). `what` names what the one sleeper of the place waits
// for, or is null.
void place_sleep(sleep_place& place, std::uint32_t seen, const void* what = nullptr);

// After a change that sleepers there may wait for: wakes up to `count` of them (INT_MAX: all),
// or, with `what`, the one sleeper when it waits for `what`.
inline void place_wake(sleep_place& place, int count, const void* what = nullptr)
{
    place.changes.fetch_add(1);
    int asleep = place.sleepers.load();
    if (asleep == 0 || count <= 0 || (what && place.waits_for.load() != what))
        return;
    threads_wake(place.changes, count >= asleep ? INT_MAX : count);
}

// Looks for a while whether `place` changes from `seen`, giving the CPU to any thread ready to
// run meanwhile; returns whether it changed.
bool place_spin(sleep_place& place, std::uint32_t seen, std::chrono::microseconds budget);

// New work for the workers: a chunk on the board, a job posted or one that may now be claimed
// or resumed. A worker that is looking will find it; only when none is looking is one sleeping
// worker woken, and that one wakes the next if it finds more than it can do alone
// (worker_loop). So the workers wake one at a time as the work grows, never a crowd
// for a chunk that one of them fetches before the others are up.
inline void workers_notify(pool_state& p)
{
    p.work.changes.fetch_add(1);
    // `sleepers` first: it changes seldom and stays in the caller's cache, where `spinners`,
    // written by every worker that starts or stops looking, is read only when someone sleeps.
    if (p.work.sleepers.load() > 0 && p.spinners.load() == 0)
        threads_wake(p.work.changes, 1);
}

// Workers for the jobs posted and not yet claimed.
inline void workers_kick_for_jobs(pool_state& p)
{
    std::uint64_t claimed = p.claim_word.load() >> claim_shift;
    if (p.posted.load() > claimed)
        workers_notify(p);
}
