// The article walk on worker threads.
//
// The parts
//   jobs        One directory to walk, in a slot of a window of pool_window (job k in slot
//               k % pool_window). The walker fills the slots and posts the jobs in walk order, a
//               few at a time (post_batch); workers claim them in that order, and the one that
//               claims a job opens the directory and lists it into chunks. A listing that finds
//               no chunk to go on with pauses, and any thread goes on with it once one is back;
//               so a job other than the one walked is claimed only while the store has room for
//               the listings under way to end. The walker visits the job's chunks in order, then
//               frees the slot.
//   chunks      Up to a chunk's room of consecutive entries of one job's directory, with what was
//               fetched for each (a few bytes an entry: the fetch itself runs in the fetching
//               thread's room). A job's chunks form a list in listing order. Every slot owns a
//               chunk, the job's first, so that a small directory, listed, fetched and handed over
//               whole by one thread, needs nothing from anywhere else.
//   the store   The further chunks: how far ahead of the walker the directories are listed.
//   the board   Chunks with entries enough to share: a thread with nothing else to do fetches
//               entries of one, so that one large directory keeps every thread busy; of the
//               directory with the fewest threads fetching in it, so that they spread over the
//               directories in flight. The walker helps on the earliest, which it waits for.
//   workers     Threads started once, the first by pool_begin, the others by the walker the
//               first time it waits, its first jobs posted: each goes on with a paused listing, or
//               claims the next job, or helps on the board; with nothing to do it looks a while
//               longer, then sleeps.
//   the walker  The walk's own thread: posts jobs (pool_start), visits each job's chunks in order
//               once they are fetched (pool_walk), gives them back and moves on; while it waits,
//               it helps on the board, or lists its job's next chunk itself.
//   the gauge   The walker's measure of how fast the walk fetches, window by window: in a long
//               walk it tries fewer workers now and then, and keeps fewer where they fetch
//               faster (gauge_look, from what the walker sees at walker_gauge); the others wait,
//               holding nothing.
//
// The states. Each change is checked where it is made (protocol_check, in the checked builds).
//   job    free -> posted -> listing <-> paused; listing -> listed -> free
//     free      the slot holds no job: the walker may post one in it
//     posted    the walker has filled the slot (seen by the workers once `posted` counts it);
//               no worker has claimed the job yet
//     listing   one thread holds the listing: it reads the directory into chunks and hands them
//               over
//     paused    the listing waits for a chunk, held by no thread; the thread that takes it back
//               (compare-and-swap to listing) goes on with it
//     listed    the directory is read to its end, failed or was dropped, and every chunk is on the
//               job's list; the directory is closed once its last entry is fetched
//   chunk  idle -> listing -> fetching -> fetched -> idle
//     idle      in the store, or a slot's own chunk between jobs
//     listing   the listing fills it
//     fetching  on the job's list, and on the board, while entries are not yet fetched
//     fetched   every entry fetched: from here on the walker's alone
//   A chunk with too few system calls to share (a small one, or one of names alone) is fetched by
//   the listing thread before it goes on the list: it goes from listing to fetched at once. One
//   that stays empty goes back to idle.
//
// The counters that several threads change:
//   counter           who adds                       who takes away                 at 0
//   chunk unsettled   the listing, one for each      each thread, the entries it    the chunk is
//                     entry and one for the board,   fetched and its own one as it  fetched: the
//                     as it hands the chunk over;    leaves; the thread that takes  thread that
//                     a helper, one while it works   the chunk off the board, the   brings it there
//                     in the chunk                   board's one                    says so
//   chunk next_entry  each thread that fetches in    none: it starts at 0 with the  at `count`:
//                     the chunk (its listing thread, chunk's listing                every entry
//                     a helper, the walker), the                                    is taken; the
//                     entries it takes                                              board lets the
//                                                                                   chunk go
//   claim_word        a claim: one job and one open  the listing that closes its    -
//                     directory; a resume: one open  stream, and an open or a
//                     directory                      reopen that fails: one open
//                                                    directory
//   job fetchers      a helper that takes a chunk    the same helper, once done     no helper
//                     of the job off the board       fetching in it (without the    fetches in the
//                     (under the board's lock)       lock)                          job's chunks
//   paused_jobs       a listing that pauses          the thread that resumes it     none waits
//   spinners          a worker that starts looking   the same worker, when it       new work wakes
//                     for work before it sleeps      stops looking                  a sleeper
//   store.out         a listing that takes a chunk   the walker, once done with a   -
//                     (under the store's lock)       chunk; a listing that gives
//                                                    back one it listed nothing
//                                                    into, or, resuming, one it
//                                                    had no use for (under the
//                                                    lock)
//   store.idle_count  the same, the other way round: store.out + idle_count is the store
//   board.count       a listing that hands a chunk   a thread that finds a chunk    the board is
//                     over to share (under the       with no entry left to take,    empty
//                     board's lock)                  or that took its last entry
//                                                    (under the lock)
//   sleep_place       see there
// The walker alone changes `posted`, `visiting` and `working`; a thread alone its room's
// `fetched`.
// claim_word holds the jobs claimed so far from bit claim_shift up and the directories open below
// it. A claim checks the directories against the limit and counts its own in one
// compare-and-swap: with two words, two workers could both see room for the last directory.
//
// Files: each worker has a table of open files of its own (threads_own_files), so that the opens
// and closes of the articles, one each, take no lock that the other workers wait for. So a file
// one thread opens no other can use: the listing reads the stream it opened, and closes it when
// it pauses (where the host can open the directory again where it stopped) or ends; every thread
// that fetches in a directory opens it itself (room_dir), checked to be the directory listed,
// and keeps a few such handles, letting those of jobs the walker is done with go before it
// sleeps and at the end of a walk (pool_rest). Entries of a directory that is no longer the one
// listed at its path are passed over as vanished; those of one that could not be opened for
// want of a resource are made again by the walker.
//
// Who sleeps where: a worker on `work` when it has found nothing to do for worker_spin, or on
// `parked` while the gauge leaves it out; the walker on `walker`, for one job or chunk at a time,
// after walker_spin. Whoever changes what a sleeper
// waits for wakes it, and only when it sleeps (sleep_place); new work wakes one sleeping worker,
// and only when no worker is looking (workers_notify), so that the workers wake one at a time as
// the work grows and stay awake while it flows. No lock lies on the way of a small directory:
// claims, hand-overs and wake-ups are atomic words; the board's lock serves only chunks with
// share_entries or more system calls to make, the store's only directories of more than one
// chunk.
//
// Memory: everything the pool and its workers use is allocated before the workers start, by the
// walker, which then makes sure that as much again as it may need for itself is still to be had
// (walker_headroom); where that fails, the walk runs on the walker alone, with all of it given
// back first. A worker allocates nothing and has no thread-local storage. What a prepare function
// makes goes into room of made_keep bytes that the chunk lends each entry; an entry whose text
// needs more, or whose prepare function lacked memory for another reason, is made again by the
// walker when it visits it, as a walk on one thread would make it.
//
// The files, in engine/pool/, from the smallest parts up, each including only those above it here:
//   gauge        the gauge's rules alone: from what the walker sees of the walk to the workers it
//                wants, with nothing of the pool's, so that a table of made-up looks tests them
//   window.h     the window of jobs, which pool.h offers too
//   records.h    the constants, states and records that several parts share
//   sleep        the sleep places, and the wake-ups of the workers for new work
//   chunks       chunks, the store, the fetch of a chunk's entries, and the board
//   jobs         jobs and their listing, and the walker's posts of them
//   workers      the workers: their loop, their start and their stop, and the count that works
//   walker       the walker, and its looks at the walk for the gauge
// and this file, the pool's own calls: the readying of a walk (pool_begin), the pool's memory,
// and the start, walk and drop of a job. Each file says at its top which part's state it may
// change.
#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "engine/budget.h"
#include "engine/check.h"
#include "engine/dir.h"
#include "engine/pool/chunks.h"
#include "engine/pool/gauge.h"
#include "engine/pool/jobs.h"
#include "engine/pool/records.h"
#include "engine/pool/sleep.h"
#include "engine/pool/walker.h"
#include "engine/pool/workers.h"
#include "engine/threads.h"
#include "io/alloc.h"

namespace {

// Files kept back from a walk: a directory and an article for a walk of another directory nested
// in it, or for the walker's own fetch of an entry made again, and what the host's time-zone
// conversion or the C runtime may open meanwhile.
constexpr int open_reserve = 4;
// Directories that may be open beyond one for each worker: a directory stays open after its
// listing until its last entries are fetched, and these let the next jobs be claimed meanwhile.
constexpr int extra_directories = 4;

// Never destroyed: the workers may still wait on it while the program exits.
pool_state& pool()
{
    static pool_state* state = new pool_state;
    return *state;
}

// The workers wait for work while the program ends: they are stopped and joined first, so that
// none is left behind with what it holds.
void stop_at_exit()
{
    workers_stop(pool());
}

int worker_count(pool_state& p)
{
    if (p.wanted < 0) {
        int cpus = threads_cpu_count();
        p.wanted = cpus > 1 ? cpus : 0;
    }
    return p.wanted;
}

// Allocates what the pool holds for every walk: the window's slots with their own chunks, the
// store and the walker's room. The chunks' room is a block for each kind of thing, so that what
// no walk uses is never touched. False when there is no memory for all of it (then what was
// allocated stays for pool_free).
bool pool_allocate(pool_state& p)
{
    if (p.allocated)
        return true;
    chunk_store& store = p.store;
    constexpr std::size_t own_entries = pool_window * own_chunk_entries;
    constexpr std::size_t entries = own_entries + store_chunks * chunk_entries;
    constexpr std::size_t names = pool_window * (own_chunk_name_bytes + longest_name) +
                                  store_chunks * (chunk_name_bytes + longest_name);
    if (!store.all)
        store.all = alloc_new_array<chunk>(store_chunks);
    if (!store.entry_room)
        store.entry_room = static_cast<char*>(std::malloc(entries * entry_bytes));
    if (!store.name_room)
        store.name_room = static_cast<char*>(std::malloc(names));
    if (!store.text_room)
        store.text_room = static_cast<char*>(std::malloc(entries * made_keep));
    if (!store.link_room)
        store.link_room = static_cast<entry_link*>(std::malloc(entries * sizeof(entry_link)));
    for (pool_job*& slot : p.slots)
        if (!slot && !(slot = alloc_new<pool_job>()))
            return false;
    if (!p.walker_room)
        p.walker_room.reset(alloc_new<fetch_room>());
    if (!store.all || !store.entry_room || !store.name_room || !store.text_room ||
        !store.link_room || !p.walker_room)
        return false;
    chunk_room at{store.entry_room, store.name_room, store.text_room, store.link_room};
    for (pool_job* slot : p.slots)
        chunk_place(slot->own, false, own_chunk_entries, own_chunk_name_bytes, at);
    std::lock_guard<threads_spin_lock> held(store.lock);
    for (int i = 0; i < store_chunks; ++i) {
        chunk_place(store.all[i], true, chunk_entries, chunk_name_bytes, at);
        // The first chunks are taken first, so that a walk touches no more of the room than it
        // needs.
        store.idle[i] = &store.all[store_chunks - 1 - i];
    }
    store.idle_count = store_chunks;
    store.out = 0;
    store.idle_seen.store(store.idle_count, std::memory_order_relaxed);
    store.out_seen.store(0, std::memory_order_relaxed);
    p.allocated = true;
    return true;
}

// Gives back everything pool_allocate allocated; with no worker running.
void pool_free(pool_state& p)
{
    for (pool_job*& slot : p.slots) {
        alloc_delete(slot);
        slot = nullptr;
    }
    chunk_store& store = p.store;
    alloc_delete_array(store.all, store_chunks);
    std::free(store.entry_room);
    std::free(store.name_room);
    std::free(store.text_room);
    std::free(store.link_room);
    store.all = nullptr;
    store.entry_room = nullptr;
    store.name_room = nullptr;
    store.text_room = nullptr;
    store.link_room = nullptr;
    store.idle_count = 0;
    p.walker_room.reset();
    p.allocated = false;
    dir_keep(0, 0);
}

// The walk runs on the walker alone, with everything the pool held given back first; the next
// walk tries the workers again.
bool pool_give_up(pool_state& p)
{
    workers_stop(p);
    pool_free(p);
    p.started_for = -1;
    return false;
}

} // namespace

// --- the pool's own calls -----------------------------------------------------------------------

void pool_set_workers(int count)
{
    pool_state& p = pool();
    workers_stop(p);
    p.wanted = count < 0 ? 0 : count;
    p.started_for = -1;
}

int pool_workers()
{
    return worker_count(pool());
}

bool pool_begin()
{
    pool_state& p = pool();
    static bool stop_registered = false;
    if (!stop_registered) {
        std::atexit(stop_at_exit);
        stop_registered = true;
    }
    // Each thread may hold open an article (or a worker a run of heads) and the directories it
    // fetches in, and a worker one that it lists: so the workers are at most what is left after
    // the walker's share, one for each such share and a directory, and the directories listed
    // and the runs take the rest. (A worker with a table of files of its own holds them there,
    // and leaves the more to the others.)
    constexpr int share = 1 + static_cast<int>(room_handles);
    int budget = budget_open_files() - open_reserve;
    int workers =
        budget < 2 * share + 1 ? 0 : std::min(worker_count(p), (budget - share) / (share + 1));
    if (workers != p.started_for || !p.allocated) {
        workers_stop(p);
        p.started_for = workers;
        if (workers > 0 && pool_allocate(p)) {
            budget_prepare((workers + 1) * (share + static_cast<int>(batch_depth)) +
                           extra_directories + open_reserve);
            workers_start(p, workers);
        }
    }
    if (p.running == 0)
        return pool_give_up(p);
    // Every worker works at the start of a walk, until the gauge measures otherwise.
    auto now = std::chrono::steady_clock::now();
    p.gauge = gauge_start(now, workers_fetched(p), p.running + p.to_start);
    p.unclocked = 0;
    workers_set_working(p, INT_MAX);
    // The limits hold for every worker that may yet start.
    int running = p.running + p.to_start;
    int dir_limit = std::min(running + extra_directories, budget - share * (running + 1));
    p.dir_limit.store(dir_limit, std::memory_order_relaxed);
    int spare = std::max(0, budget - share * (running + 1) - dir_limit) / running;
    p.run_open.store(std::min(1 + spare, static_cast<int>(batch_depth)), std::memory_order_relaxed);
    // The directories open at once (those listed, each thread's own, the walker's for an entry
    // it makes again or a directory it walks alone) need no allocation; and the walker has its
    // headroom left after all of it.
    if (!dir_keep(dir_limit + 1, static_cast<int>(room_handles) * (running + 1) + 1) ||
        !walker_has_headroom())
        return pool_give_up(p);
    return true;
}

pool_job* pool_start(const std::string& path, walk_fetch fetch, article_prepare prepare)
{
    pool_state& p = pool();
    std::uint64_t index = p.filled;
    pool_job* job = p.slots[index % pool_window];
    protocol_check(job->state.load() == job_state::free);
    job->index = index;
    job->path = path;
    job->fetch = fetch;
    job->list_fetch = fetch;
    job->seen_regular = false;
    job->prepare = prepare;
    job->dropped.store(false, std::memory_order_relaxed);
    job->dir = nullptr;
    job->last_chunk = nullptr;
    job->list_error = 0;
    job->walk_alone = false;
    job->has_id = false;
    job->position = 0;
    job->first_chunk.store(nullptr, std::memory_order_relaxed);
    job->state.store(job_state::posted, std::memory_order_relaxed);
    p.filled = index + 1;
    jobs_post(p, false);
    return job;
}

void pool_rest()
{
    pool_state& p = pool();
    if (p.walker_room)
        room_drop_handles(*p.walker_room);
    if (p.running > 0) {
        // Every worker, those the gauge left out too, lets go of what it holds.
        workers_set_working(p, INT_MAX);
        place_wake(p.work, INT_MAX);
    }
}

void pool_walk(pool_job* job, article_visitor visit, group_rec& rec)
{
    job_walk(pool(), job, visit, &rec);
}

void pool_drop(pool_job* job)
{
    job->dropped.store(true);
    job_walk(pool(), job, nullptr, nullptr);
}
