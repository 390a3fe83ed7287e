// The workers (see workers.h for what they may change).
#include "engine/pool/workers.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "engine/pool/chunks.h"
#include "engine/pool/jobs.h"
#include "engine/pool/sleep.h"
#include "engine/threads.h"
#include "io/alloc.h"

namespace {

// What the walker may need for itself beyond what a walk on one thread needs: the pointer lines
// read ahead, the paths of the jobs in the window, reports, texts it makes again.
constexpr std::size_t walker_headroom = 1024 * 1024;

// Does one piece of work: goes on with a paused listing, claims and lists the next job, or helps
// on the board. Returns false when there was none.
bool worker_work(pool_state& p, fetch_room& room)
{
    if (job_resume(p, room, nullptr, INT_MAX))
        return true;
    if (pool_job* job = job_claim(p)) {
        job_start_listing(p, room, job);
        return true;
    }
    return board_help(p, room, run_entries);
}

// Whether there is work that one more worker could take up: chunks on the board, or jobs posted
// and not claimed.
bool workers_more_work(pool_state& p)
{
    return p.board.count_seen.load(std::memory_order_relaxed) > 0 ||
           p.posted.load() > (p.claim_word.load() >> claim_shift);
}

void worker_loop(void* arg)
{
    worker_rec& me = *static_cast<worker_rec*>(arg);
    pool_state& p = *me.pool;
    fetch_room& room = *me.room;
    threads_block_signals();
    // The worker's opens and closes, an article's each, take no lock that the others wait for.
    threads_own_files();
    for (;;) {
        std::uint32_t seen = place_look(p.work);
        if (p.stopping.load()) {
            room_drop_handles(room);
            return;
        }
        if (me.index >= p.working.load(std::memory_order_relaxed)) {
            // Left out by the gauge: it waits, holding nothing, until the gauge or the end of
            // the program wants it back.
            std::uint32_t parked_seen = place_look(p.parked);
            room_drop_handles(room, p.visiting.load());
            if (me.index >= p.working.load() && !p.stopping.load())
                place_sleep(p.parked, parked_seen);
            continue;
        }
        if (worker_work(p, room))
            continue;
        // Nothing now: look again for a while as one of the spinners (while any spins, new
        // work wakes nobody), then sleep.
        p.spinners.fetch_add(1);
        bool changed = place_spin(p.work, seen, worker_spin);
        bool last = p.spinners.fetch_sub(1) == 1;
        if (!changed) {
            // A worker asleep holds no directory of a job the walker is done with (pool_rest
            // wakes it at the end of a walk to let that go too).
            room_drop_handles(room, p.visiting.load());
            place_sleep(p.work, seen);
            continue;
        }
        // The last one looking saw new work, and there may be more than it can do alone: one
        // more worker comes to look.
        if (last && workers_more_work(p))
            workers_notify(p);
    }
}

} // namespace

std::uint64_t workers_fetched(pool_state& p)
{
    std::uint64_t sum = p.walker_room->fetched.load(std::memory_order_relaxed);
    for (int i = 0; i < p.running; ++i)
        sum += p.workers[i].room->fetched.load(std::memory_order_relaxed);
    return sum;
}

void workers_set_working(pool_state& p, int count)
{
    if (count >= p.running + p.to_start)
        count = INT_MAX;
    int before = p.working.load(std::memory_order_relaxed);
    p.working.store(count);
    if (count > before)
        place_wake(p.parked, INT_MAX);
    else if (count < before)
        place_wake(p.work, INT_MAX);
}

void workers_stop(pool_state& p)
{
    p.stopping.store(true);
    place_wake(p.work, INT_MAX);
    place_wake(p.parked, INT_MAX);
    for (int i = 0; i < p.running; ++i)
        threads_join(p.workers[i].thread);
    p.running = 0;
    p.to_start = 0;
    alloc_delete_array(p.workers, static_cast<std::size_t>(p.worker_room));
    p.workers = nullptr;
    p.worker_room = 0;
    p.stopping.store(false);
}

bool walker_has_headroom(std::size_t beyond)
{
    void* probe = std::malloc(walker_headroom + beyond);
    std::free(probe);
    return probe != nullptr;
}

namespace {

// Starts the next worker; false when the host refuses it, or when its stack would leave the
// walker short of its headroom, and then no more are started.
bool workers_start_one(pool_state& p)
{
    worker_rec& w = p.workers[p.running];
    if (!walker_has_headroom(threads_stack_bytes) || !(w.thread = threads_start(worker_loop, &w))) {
        p.to_start = 0;
        return false;
    }
    ++p.running;
    --p.to_start;
    return true;
}

} // namespace

void workers_start(pool_state& p, int count)
{
    p.workers = alloc_new_array<worker_rec>(static_cast<std::size_t>(count));
    if (!p.workers)
        return;
    p.worker_room = count;
    for (int i = 0; i < count; ++i) {
        worker_rec& w = p.workers[i];
        w.pool = &p;
        w.index = i;
        w.room.reset(alloc_new<fetch_room>());
        if (!w.room)
            break;
        ++p.to_start;
    }
    if (p.to_start > 0)
        workers_start_one(p);
}

bool workers_start_rest(pool_state& p)
{
    if (p.to_start == 0)
        return false;
    while (p.to_start > 0 && workers_start_one(p)) {
    }
    return true;
}
