// The article walk on worker threads.
//
// The parts
//   jobs        One directory to walk, in a slot of a window of pool_window (job k in slot
//               k % pool_window). The walker posts jobs in walk order; workers claim them in that
//               order, and the one that claims a job, its lister, opens the directory and lists it
//               into chunks. The walker visits the job's chunks in order, then frees the slot.
//   chunks      Up to a chunk's room of consecutive entries of one job's directory, with what was
//               fetched for each. A job's chunks form a list in listing order. Every slot owns a
//               chunk, the job's first, so that a small directory, listed, fetched and handed over
//               whole by its lister, needs nothing from anywhere else.
//   the store   The further chunks, for large directories.
//   the board   Chunks with entries enough to share: a thread with nothing else to do fetches
//               entries of the earliest one, so that one large directory keeps every thread busy.
//   workers     Threads started once (pool_begin): each claims the next job, or helps on the
//               board, or sleeps until there is more.
//   the walker  The walk's own thread: posts jobs (pool_start), visits each job's chunks in order
//               once they are fetched (pool_walk), gives them back and moves on; while it waits,
//               it helps on the board.
//
// The states. Each change is checked where it is made (protocol_check, in the checked builds).
//   job    free -> posted -> listing -> listed -> free
//     free      the slot holds no job: the walker may post one in it
//     posted    the walker has filled the slot; no worker has claimed the job yet
//     listing   its lister reads the directory into chunks and hands them over
//     listed    the directory is read to its end, failed or was dropped, and every chunk is on the
//               job's list; the directory is closed once its last entry is fetched
//   chunk  idle -> listing -> fetching -> fetched -> idle
//     idle      in the store, or a slot's own chunk between jobs
//     listing   its lister fills it
//     fetching  on the job's list, and on the board, while entries are not yet fetched
//     fetched   every entry fetched: from here on the walker's alone
//   A chunk too small to share is fetched by its lister before it goes on the list: it goes from
//   listing to fetched at once. One that stays empty goes back to idle.
//
// The counters that several threads change:
//   counter           who adds                       who takes away                 at 0
//   chunk unsettled   the lister, one for each       each thread, the entries it    the chunk is
//                     entry and one for the board,   fetched and its own one as it  fetched: the
//                     as it hands the chunk over;    leaves; the thread that takes  thread that
//                     a helper, one while it works   the chunk off the board, the   brings it there
//                     in the chunk                   board's one                    says so
//   job dir_users     the lister, one while it       a fetcher, the entries it      the directory
//                     lists, and the entries of      fetched; the lister its one,   is closed, by
//                     each chunk it hands over       when it stops listing          that thread
//   claim_word        a lister's claim: one job      the thread that closes a       -
//                     and one open directory         directory: one directory
//   store.out         a lister that takes a chunk    the walker that gives it back  -
//                     (under the store's lock)       (under the lock)
//   sleep_place       see there
// claim_word holds the jobs claimed so far from bit claim_shift up and the directories open below
// it. A claim checks the directories against the limit and counts its own in one
// compare-and-swap: with two words, two workers could both see room for the last directory.
//
// Who sleeps where: a worker on `work` when there is no job to claim and nothing on the board; a
// lister that wants a chunk on the store's `returned`; the walker on `walker`, for one job or
// chunk at a time. Whoever changes what a sleeper waits for wakes it, and only when it sleeps
// (sleep_place). No lock lies on the way of a small directory: claims, hand-overs and wake-ups
// are atomic words; the board's lock serves only chunks of share_entries or more, the store's only
// directories of more than one chunk.
//
// Memory: everything the pool and its workers use is allocated before the workers start, by the
// walker, which then makes sure that as much again as it may need for itself is still to be had
// (walker_headroom); where that fails, the walk runs on the walker alone, with all of it given
// back first. A worker allocates nothing and has no thread-local storage. What a prepare function
// makes goes into room of made_keep bytes that the chunk lends each entry; an entry whose text
// needs more, or whose prepare function lacked memory for another reason, is made again by the
// walker when it visits it, as a walk on one thread would make it.
//
// The sections run from the smallest parts up, each using only what comes before it: the
// constants and records, sleep places, chunks and the store, the fetch, the board, jobs and their
// listing, workers, the walker, and last the pool's own calls.
#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/batch_fetch.h"
#include "engine/budget.h"
#include "engine/check.h"
#include "engine/dir.h"
#include "engine/fetch.h"
#include "engine/serial.h"
#include "engine/threads.h"
#include "io/alloc.h"
#include "io/report.h"

namespace {

// --- constants and records ----------------------------------------------------------------------

// Entries of a store chunk, and the bytes of their names: it takes no more once either is full.
constexpr std::size_t chunk_entries = 128;
constexpr std::size_t chunk_name_bytes = 6 * 1024;
// A slot's own chunk takes fewer: enough for the small directories that most groups are, few
// enough that the window's own chunks cost little memory.
constexpr std::size_t own_chunk_entries = 32;
constexpr std::size_t own_chunk_name_bytes = 1024;
// The longest name an entry can have, in bytes with its NUL, on any host (255 UTF-16 units in
// UTF-8 on Windows). A chunk takes another entry only while this much room for names is left.
constexpr std::size_t longest_name = 1024;
// A chunk of so many entries goes on the board, and wakes one sleeping helper for each so many
// beyond the first. A smaller one is fetched by its lister alone: a wake-up costs more than it
// would gain.
constexpr std::size_t share_entries = 16;
// Heads a worker fetches as one run, their reads in flight together: enough to keep a cold disk
// busy, few enough that a run on a warm one keeps no other thread waiting long.
constexpr std::size_t run_entries = 16;
// Chunks in the store: this bounds the memory of a walk and how far ahead a large directory is
// listed. Jobs other than the one walked take chunks only while fewer than half are out, so
// that the job walked can always go on.
constexpr int store_chunks = 32;
// Files kept back from a walk: a directory and an article for a walk of another directory nested
// in it, or for the walker's own fetch of an entry made again, and what the host's time-zone
// conversion or the C runtime may open meanwhile.
constexpr int open_reserve = 4;
// Directories that may be open beyond one for each worker: a directory stays open after its
// listing until its last entries are fetched, and these let the next jobs be claimed meanwhile.
constexpr int extra_directories = 4;
// The room a chunk lends each entry for what a prepare function makes: a history line's text up
// to the group's name, with an identifier of over a hundred bytes, where real ones are half that.
// A longer text is made again by the walker when it visits the entry, so that what the chunks
// hold stays bounded whatever the articles are.
constexpr std::size_t made_keep = 128;
// What the walker may need for itself beyond what a walk on one thread needs: the pointer lines
// read ahead, the paths of the jobs in the window, reports, texts it makes again.
constexpr std::size_t walker_headroom = 1024 * 1024;
// The layout of claim_word (see the opening comment).
constexpr int claim_shift = 24;
constexpr std::uint64_t open_mask = (std::uint64_t{1} << claim_shift) - 1;

enum class job_state : unsigned char { free, posted, listing, listed };
enum class chunk_state : unsigned char { idle, listing, fetching, fetched };

struct chunk_entry {
    std::uint32_t name_at = 0; // offset of the name in chunk::names
    dir_kind kind = dir_kind::other;
    bool has_info = false; // got.info holds what the listing gave, until the fetch
    fetched_entry got;
};

// Chunks hold their entries with nothing to destroy: freeing their memory is enough.
static_assert(std::is_trivially_destructible_v<chunk_entry>);

struct chunk {
    // Fixed once allocated.
    bool from_store = false;
    std::size_t room = 0;           // entries it takes
    std::size_t name_room = 0;      // bytes of names it takes, longest_name beyond its fill mark
    chunk_entry* entries = nullptr; // room for `room` of them, the first `built` built
    char* names = nullptr;
    char* texts = nullptr;          // made_keep bytes for each entry
    // The lister's: entries are built as a listing first uses them, so that memory never used is
    // never touched.
    std::size_t built = 0;
    // The lister's while it lists; fixed once the chunk is handed over.
    pool_job* job = nullptr;
    std::size_t count = 0;
    std::size_t names_used = 0;
    // Entry i: the lister's while it lists, then the fetcher's that took i, then the walker's
    // once the chunk is fetched.
    std::atomic<chunk_state> state{chunk_state::idle};
    std::atomic<std::size_t> next_entry{0}; // the next entry to take for fetching
    std::atomic<std::uint32_t> unsettled{0};
    std::atomic<chunk*> next_chunk{nullptr}; // the job's chunk after this one: set by the lister
};

// A place where threads sleep until something they wait for may have changed. A sleeper reads
// `changes` (place_look), looks for what it waits for, and sleeps only if `changes` still holds
// what it read; a waker first makes the change, then bumps `changes`, then wakes only if someone
// sleeps. All of it in one total order (seq_cst), so that one of them always sees the other: no
// wake-up is lost, and none is sent when nobody sleeps. `sleepers` counts who sleeps here;
// `waits_for`, at a place with one sleeper (the walker's), names what it sleeps for, so that a
// change of anything else does not wake it.
struct sleep_place {
    std::atomic<std::uint32_t> changes{0};
    std::atomic<int> sleepers{0};
    std::atomic<const void*> waits_for{nullptr};
};

} // namespace

struct pool_job {
    // The walker's while the slot is free; fixed while the job is posted.
    std::uint64_t index = 0;
    std::string path;
    walk_fetch fetch = walk_fetch::stat;
    article_prepare prepare = nullptr;
    std::atomic<job_state> state{job_state::free};
    // A request of the walker's, not a state: list no further.
    std::atomic<bool> dropped{false};
    // The lister's while it lists; `dir` is used by the fetchers while dir_users is above 0, and
    // list_error and walk_alone are read by the walker once the job is listed.
    dir_stream* dir = nullptr;
    chunk* last_chunk = nullptr;
    int list_error = 0;      // the errno of an open or read of the directory that failed
    bool walk_alone = false; // the directory could not be opened for want of a resource: the
                             // walker walks it on its own thread, as a walk on one thread would
    std::atomic<int> dir_users{0};
    std::atomic<chunk*> first_chunk{nullptr}; // set by the lister
    chunk own;
};

namespace {

struct chunk_store {
    chunk* all[store_chunks] = {}; // the walker's, between walks
    std::mutex lock;
    chunk* idle[store_chunks]; // under the lock
    int idle_count = 0;        // under the lock
    int out = 0;               // chunks taken and not given back, under the lock
    sleep_place returned;      // bumped when a chunk comes back or the walk moves on
};

struct help_board {
    std::mutex lock;
    // Under the lock, oldest first. Each chunk on it holds the board's claim on it.
    chunk* chunks[store_chunks + pool_window];
    std::size_t count = 0;
};

// What one thread fetches with: the head of an entry fetched on its own, and the room for a run
// of heads. One for each worker and one for the walker, kept by the pool.
struct fetch_room {
    char head[head_bytes];
    dir_item items[run_entries];
    fetched_entry got[run_entries];
    char heads[run_entries * head_bytes];
    fetched_entry again; // the walker's: an entry it fetches and makes again
};

struct pool_state;

struct worker_rec {
    pool_state* pool = nullptr;
    alloc_ptr<fetch_room> room;
    threads_handle* thread = nullptr;
};

struct pool_state {
    // The walker's, between walks.
    int wanted = -1;      // workers asked for; -1: as many as the CPUs
    int started_for = -1; // the count of workers last aimed at, whether or not all started
    worker_rec* workers = nullptr; // `worker_room` of them
    int worker_room = 0;
    int running = 0; // workers started, the first ones of `workers`
    alloc_ptr<fetch_room> walker_room;
    dir_stream* walker_dir = nullptr; // the job walked, opened by the walker for entries it makes
                                      // again, until the job is done
    // Set between walks from the files the process may still open; read by the workers.
    std::atomic<int> dir_limit{1};    // directories open at once
    std::atomic<int> run_open{0};     // files a worker may hold for a run of heads
    bool allocated = false; // the slots, the store and the walker's room
    // The window of jobs.
    pool_job* slots[pool_window] = {};
    std::atomic<std::uint64_t> posted{0};     // jobs posted: written by the walker
    std::atomic<std::uint64_t> visiting{0};   // the job the walker is at: written by the walker
    std::atomic<std::uint64_t> claim_word{0}; // jobs claimed, and directories open
    chunk_store store;
    help_board board;
    sleep_place work;   // the workers sleep here
    sleep_place walker; // the walker sleeps here
    std::atomic<bool> stopping{false};
};

// Never destroyed: the workers may still wait on it while the program exits.
pool_state& pool()
{
    static pool_state* state = new pool_state;
    return *state;
}

pool_job* job_slot(pool_state& p, std::uint64_t index)
{
    return p.slots[index % pool_window];
}

// --- sleep places -------------------------------------------------------------------------------

std::uint32_t place_look(sleep_place& place)
{
    return place.changes.load();
}

// Sleeps unless the place has changed since place_look gave `seen`, or until woken (or at times
// for no reason: the caller looks again). `what` names what the one sleeper of the place waits
// for, or is null.
void place_sleep(sleep_place& place, std::uint32_t seen, const void* what = nullptr)
{
    place.waits_for.store(what);
    place.sleepers.fetch_add(1);
    if (place.changes.load() == seen)
        threads_wait(place.changes, seen);
    place.sleepers.fetch_sub(1);
}

// After a change that sleepers there may wait for: wakes up to `count` of them (INT_MAX: all),
// or, with `what`, the one sleeper when it waits for `what`.
void place_wake(sleep_place& place, int count, const void* what = nullptr)
{
    place.changes.fetch_add(1);
    int asleep = place.sleepers.load();
    if (asleep == 0 || count <= 0 || (what && place.waits_for.load() != what))
        return;
    threads_wake(place.changes, count >= asleep ? INT_MAX : count);
}

// Workers for the jobs posted and not yet claimed.
void workers_kick_for_jobs(pool_state& p)
{
    std::uint64_t claimed = p.claim_word.load() >> claim_shift;
    std::uint64_t posted = p.posted.load();
    if (posted > claimed)
        place_wake(p.work, static_cast<int>(std::min<std::uint64_t>(posted - claimed, pool_window)));
}

// --- chunks and the store -----------------------------------------------------------------------

void chunk_free(chunk& c)
{
    std::free(c.entries);
    std::free(c.names);
    std::free(c.texts);
    c.entries = nullptr;
    c.names = nullptr;
    c.texts = nullptr;
    c.built = 0;
}

// Allocates the chunk's room of entries, names and texts. Returns false when memory lacks (then
// nothing is held).
bool chunk_allocate(chunk& c, std::size_t room, std::size_t name_bytes, bool from_store)
{
    c.entries = static_cast<chunk_entry*>(std::malloc(room * sizeof(chunk_entry)));
    c.names = static_cast<char*>(std::malloc(name_bytes + longest_name));
    c.texts = static_cast<char*>(std::malloc(room * made_keep));
    c.built = 0;
    if (!c.entries || !c.names || !c.texts) {
        chunk_free(c);
        return false;
    }
    c.from_store = from_store;
    c.room = room;
    c.name_room = name_bytes;
    return true;
}

// Builds the entries of `c` up to `count`, lending each its room for texts.
void chunk_build(chunk* c, std::size_t count)
{
    for (; c->built < count; ++c->built) {
        chunk_entry* e = ::new (c->entries + c->built) chunk_entry;
        made_lend(e->got.made.text, c->texts + c->built * made_keep, made_keep);
    }
}

// Readies the idle chunk `c` for the listing of `job`'s next entries.
void chunk_start(chunk* c, pool_job* job)
{
    protocol_check(c->state.load() == chunk_state::idle);
    c->job = job;
    c->count = 0;
    c->names_used = 0;
    c->next_entry.store(0, std::memory_order_relaxed);
    c->next_chunk.store(nullptr, std::memory_order_relaxed);
    c->state.store(chunk_state::listing, std::memory_order_relaxed);
}

// A chunk of the store for `job`'s next entries, or null when none may be had now.
chunk* store_take(pool_state& p, pool_job* job)
{
    bool walked = job->index == p.visiting.load();
    chunk_store& store = p.store;
    std::lock_guard<std::mutex> held(store.lock);
    // Rule: a job other than the one walked leaves half of the store to it, so that the walk
    // always goes on.
    if (store.idle_count == 0 || (!walked && store.out >= store_chunks / 2))
        return nullptr;
    chunk* c = store.idle[--store.idle_count];
    ++store.out;
    chunk_start(c, job);
    return c;
}

// From the walker, once it has visited `c` and knows what follows it, or from a lister that
// listed nothing into `c`: the chunk goes back to the store, or to its slot.
void chunk_give_back(pool_state& p, chunk* c)
{
    [[maybe_unused]] chunk_state state = c->state.load(std::memory_order_relaxed);
    protocol_check(state == chunk_state::fetched ||
                   (state == chunk_state::listing && c->count == 0));
    c->state.store(chunk_state::idle, std::memory_order_relaxed);
    if (!c->from_store)
        return;
    {
        std::lock_guard<std::mutex> held(p.store.lock);
        p.store.idle[p.store.idle_count++] = c;
        --p.store.out;
    }
    place_wake(p.store.returned, INT_MAX);
}

// --- the fetch ----------------------------------------------------------------------------------

dir_item entry_item(const chunk* c, const chunk_entry& e)
{
    dir_item item;
    item.name = c->names + e.name_at;
    item.kind = e.kind;
    item.has_info = e.has_info;
    item.info = e.got.info;
    return item;
}

// What an entry keeps of its fetch until its visit: no handle and no head, which stay with the
// thread that fetched it.
void entry_settle(fetched_entry& got)
{
    fetch_close(got);
    got.head_size = 0;
}

// Fetches entry i of `c` on its own, running the job's prepare function on it.
void entry_fetch(fetch_room& room, chunk* c, std::size_t i)
{
    pool_job* job = c->job;
    chunk_entry& e = c->entries[i];
    fetch_entry(job->dir, entry_item(c, e), job->fetch, job->prepare, room.head, e.got);
    entry_settle(e.got);
}

// Moves what the batch fetch found out about an entry from `from` into `to`, where the entry's
// own made text stays, with its room.
void entry_take_facts(fetched_entry& to, const fetched_entry& from)
{
    made_text text = to.made.text;
    to = from;
    made_clear(text);
    to.made.text = text;
}

// Fetches the heads of entries [at, at + count) of `c` as runs, their reads in flight together,
// running the job's prepare function on each. Returns how many from the first it fetched; the
// caller fetches the rest on their own (the host cannot fetch this way, or no more files may be
// open).
std::size_t run_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t at, std::size_t count)
{
    int max_open = p.run_open.load(std::memory_order_relaxed);
    if (max_open < 2)
        return 0; // one head at a time gains nothing over the fetch entry by entry
    for (std::size_t k = 0; k < count; ++k) {
        const chunk_entry& e = c->entries[at + k];
        if (e.has_info)
            return 0; // the listing's facts are used as they are, entry by entry
        room.items[k] = entry_item(c, e);
    }
    pool_job* job = c->job;
    std::size_t done = 0;
    while (done < count) {
        // It stops early once the handles it leaves open hold every file allowed: those are
        // closed below, and the rest of the run goes on.
        long filled = batch_fetch(job->dir, room.items + done, count - done, max_open,
                                  room.heads, room.got);
        if (filled <= 0)
            break;
        for (std::size_t k = 0; k < static_cast<std::size_t>(filled); ++k) {
            fetched_entry& got = c->entries[at + done + k].got;
            entry_take_facts(got, room.got[k]);
            fetch_finish(room.items[done + k].name, walk_fetch::head, job->prepare,
                         room.heads + k * head_bytes, got);
            entry_settle(got);
        }
        done += static_cast<std::size_t>(filled);
    }
    return done;
}

// What a thread did in a chunk.
struct fetched_count {
    std::size_t entries = 0; // entries it fetched
    bool took_last = false;  // among them the chunk's last
};

// Takes entries of `c` until none is left, fetching each and running the job's prepare function
// on it. Heads are taken `run` at a time, their reads in flight together (the walker takes one at
// a time, so that it is never held long away from the entries it waits for). The caller holds a
// claim on the chunk, or is its lister with the chunk not yet handed over.
fetched_count chunk_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t run)
{
    bool runs = run > 1 && c->job->fetch == walk_fetch::head;
    std::size_t take = runs ? run : 1;
    fetched_count done;
    for (;;) {
        std::size_t i = c->next_entry.fetch_add(take, std::memory_order_relaxed);
        if (i >= c->count)
            break;
        std::size_t count = std::min(take, c->count - i);
        if (i + count == c->count)
            done.took_last = true;
        std::size_t k = runs ? run_fetch(p, room, c, i, count) : 0;
        for (; k < count; ++k)
            entry_fetch(room, c, i + k);
        done.entries += count;
    }
    return done;
}

void job_close_dir(pool_state& p, pool_job* job)
{
    dir_close(job->dir);
    job->dir = nullptr;
    p.claim_word.fetch_sub(1);
    workers_kick_for_jobs(p);
}

// A thread is done with the shared chunk `c`: it fetched `fetched` of its entries and drops
// `claims` claims (its own, and the board's if it took the chunk off the board). The last user
// of the job's directory closes it; the last claim on the chunk hands it to the walker. After
// this the thread touches neither the chunk nor the job.
void chunk_leave(pool_state& p, chunk* c, std::size_t fetched, std::uint32_t claims)
{
    pool_job* job = c->job;
    int entries = static_cast<int>(fetched);
    // Rule: the directory closes before the chunk is handed over (and the lister's own close
    // comes before `listed`), so that a job the walker is done with holds no directory.
    if (entries > 0 && job->dir_users.fetch_sub(entries) == entries)
        job_close_dir(p, job);
    std::uint32_t drop = static_cast<std::uint32_t>(fetched) + claims;
    std::uint32_t before = c->unsettled.fetch_sub(drop);
    protocol_check(before >= drop);
    if (before != drop)
        return;
    protocol_check(c->state.load() == chunk_state::fetching && c->next_entry.load() >= c->count);
    c->state.store(chunk_state::fetched);
    // The chunk's address only: the walker may already have moved on with it.
    place_wake(p.walker, 1, c);
}

// --- the board ----------------------------------------------------------------------------------

// Puts the shared chunk `c`, which holds the board's claim, on the board, and wakes helpers for
// it: one for each share_entries beyond the first, which its lister or the walker takes. Once it
// is on the board, the chunk may be fetched and given back at any moment: it is not touched again.
void board_post(pool_state& p, chunk* c)
{
    int helpers = static_cast<int>(c->count / share_entries) - 1;
    {
        std::lock_guard<std::mutex> held(p.board.lock);
        protocol_check(p.board.count < store_chunks + pool_window);
        p.board.chunks[p.board.count++] = c;
    }
    place_wake(p.work, helpers);
}

// Takes `c` off the board if it is still there; under the board's lock. Returns whether it was:
// then the caller holds the board's claim on it.
bool board_remove(help_board& board, chunk* c)
{
    chunk** end = board.chunks + board.count;
    chunk** at = std::find(board.chunks, end, c);
    if (at == end)
        return false;
    std::copy(at + 1, end, at);
    --board.count;
    return true;
}

// Fetches entries of the earliest chunk on the board that has some left, taking chunks with none
// left off the board on the way. Returns false when it found nothing to do.
bool board_help(pool_state& p, fetch_room& room, std::size_t run)
{
    chunk* c = nullptr;
    chunk* done[store_chunks + pool_window];
    std::size_t done_count = 0;
    {
        std::lock_guard<std::mutex> held(p.board.lock);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < p.board.count; ++i) {
            chunk* on = p.board.chunks[i];
            if (!c && on->next_entry.load(std::memory_order_relaxed) >= on->count) {
                done[done_count++] = on; // the board's claim passes to this thread
                continue;
            }
            if (!c) {
                // Claimed before the lock goes, so that it stays the same chunk while this
                // thread works in it.
                on->unsettled.fetch_add(1);
                c = on;
            }
            p.board.chunks[kept++] = on;
        }
        p.board.count = kept;
    }
    for (std::size_t i = 0; i < done_count; ++i)
        chunk_leave(p, done[i], 0, 1);
    if (!c)
        return done_count > 0;
    fetched_count fetched = chunk_fetch(p, room, c, run);
    // The thread that took the last entries takes the chunk off the board, unless a look at the
    // board has found it without entries first.
    bool off = false;
    if (fetched.took_last) {
        std::lock_guard<std::mutex> held(p.board.lock);
        off = board_remove(p.board, c);
    }
    chunk_leave(p, c, fetched.entries, off ? 2 : 1);
    return true;
}

// --- jobs and their listing ---------------------------------------------------------------------

// Claims the next posted job, with a directory to open for it. Null when every posted job is
// claimed, or when no directory may be opened now.
pool_job* job_claim(pool_state& p)
{
    std::uint64_t word = p.claim_word.load();
    for (;;) {
        std::uint64_t next = word >> claim_shift;
        int open = static_cast<int>(word & open_mask);
        if (next >= p.posted.load())
            return nullptr;
        // Jobs are claimed in walk order, so the job walked is claimed before any after it can
        // hold a directory: a full count of open directories never keeps it waiting.
        if (open >= p.dir_limit.load(std::memory_order_relaxed))
            return nullptr;
        if (p.claim_word.compare_exchange_weak(word, word + (std::uint64_t{1} << claim_shift) + 1))
            break;
    }
    pool_job* job = job_slot(p, word >> claim_shift);
    protocol_check(job->state.load() == job_state::posted);
    job->state.store(job_state::listing);
    return job;
}

// Wakes the walker when it waits for `job`'s list to grow or end.
void job_signal(pool_state& p, pool_job* job)
{
    place_wake(p.walker, 1, job);
}

// Lists `job`'s next entries into `c`; sets `ended` (and `error`) when the directory has none
// left.
void job_list_chunk(pool_job* job, chunk* c, bool& ended, int& error)
{
    dir_item item;
    while (c->count < c->room && c->names_used < c->name_room) {
        dir_step step = dir_read(job->dir, item);
        if (step != dir_step::item) {
            ended = true;
            if (step == dir_step::failed)
                error = errno;
            break;
        }
        std::size_t length = std::strlen(item.name) + 1;
        // No host lists a longer name; were one listed, it could not be opened either.
        if (item.kind == dir_kind::other || length > longest_name)
            continue;
        chunk_build(c, c->count + 1);
        chunk_entry& e = c->entries[c->count++];
        e.name_at = static_cast<std::uint32_t>(c->names_used);
        e.kind = item.kind;
        e.has_info = item.has_info;
        e.got.info = item.info;
        std::memcpy(c->names + c->names_used, item.name, length);
        c->names_used += length;
    }
}

// Puts the chunk `c` on the job's list, for the walker.
void job_append(pool_state& p, pool_job* job, chunk* c)
{
    if (job->last_chunk)
        job->last_chunk->next_chunk.store(c);
    else
        job->first_chunk.store(c);
    job->last_chunk = c;
    job_signal(p, job);
}

// Hands the listed chunk `c` over: a large one to the fetchers and then the walker, a small one
// fetched here first, for the walker at once, so that it wakes once for it; an empty one back.
void job_hand_over(pool_state& p, fetch_room& room, pool_job* job, chunk* c)
{
    protocol_check(c->state.load() == chunk_state::listing);
    if (c->count == 0) {
        chunk_give_back(p, c);
        return;
    }
    if (c->count < share_entries) {
        chunk_fetch(p, room, c, run_entries);
        c->state.store(chunk_state::fetched);
        job_append(p, job, c);
        return;
    }
    // The entries, and the board's claim.
    c->unsettled.store(static_cast<std::uint32_t>(c->count) + 1, std::memory_order_relaxed);
    job->dir_users.fetch_add(static_cast<int>(c->count));
    c->state.store(chunk_state::fetching);
    job_append(p, job, c);
    board_post(p, c);
}

// Waits for a chunk of the store for `job`, helping on the board meanwhile. Null when the
// workers are stopping or the job is dropped.
chunk* job_wait_chunk(pool_state& p, fetch_room& room, pool_job* job)
{
    for (;;) {
        std::uint32_t seen = place_look(p.store.returned);
        if (chunk* c = store_take(p, job))
            return c;
        if (p.stopping.load() || job->dropped.load())
            return nullptr;
        if (board_help(p, room, run_entries))
            continue;
        place_sleep(p.store.returned, seen);
    }
}

// Opens the job's directory; false, with list_error set, when it cannot.
bool job_open(pool_job* job)
{
    if (job->dropped.load())
        return false;
    job->dir = dir_open(job->path);
    if (job->dir)
        return true;
    job->list_error = errno;
    job->walk_alone = lacks_resource(job->list_error);
    return false;
}

// The lister's work on a claimed job: lists the directory into chunks and hands each over, as far
// ahead as chunks may be had, then marks the job listed.
void job_list(pool_state& p, fetch_room& room, pool_job* job)
{
    job->dir_users.store(1); // the lister's own, while it lists
    bool ended = !job_open(job);
    bool opened = !ended;
    int error = 0;
    chunk* c = &job->own;
    chunk_start(c, job);
    while (!ended) {
        if (!c)
            c = store_take(p, job);
        if (!c && !(c = job_wait_chunk(p, room, job)))
            break;
        job_list_chunk(job, c, ended, error);
        job_hand_over(p, room, job, c);
        c = nullptr;
        if (job->dropped.load(std::memory_order_relaxed))
            ended = true;
    }
    if (c)
        chunk_give_back(p, c);
    if (error != 0)
        job->list_error = error;
    if (!opened) {
        // The directory that the claim counted was never opened.
        job->dir_users.store(0);
        p.claim_word.fetch_sub(1);
        workers_kick_for_jobs(p);
    } else if (job->dir_users.fetch_sub(1) == 1) {
        job_close_dir(p, job);
    }
    protocol_check(job->state.load() == job_state::listing);
    job->state.store(job_state::listed);
    job_signal(p, job);
}

// --- workers ------------------------------------------------------------------------------------

void worker_loop(void* arg)
{
    worker_rec& me = *static_cast<worker_rec*>(arg);
    pool_state& p = *me.pool;
    threads_block_signals();
    for (;;) {
        std::uint32_t seen = place_look(p.work);
        if (p.stopping.load())
            return;
        if (pool_job* job = job_claim(p)) {
            job_list(p, *me.room, job);
            continue;
        }
        if (board_help(p, *me.room, run_entries))
            continue;
        place_sleep(p.work, seen);
    }
}

void workers_stop(pool_state& p)
{
    p.stopping.store(true);
    place_wake(p.work, INT_MAX);
    place_wake(p.store.returned, INT_MAX);
    for (int i = 0; i < p.running; ++i)
        threads_join(p.workers[i].thread);
    p.running = 0;
    alloc_delete_array(p.workers, static_cast<std::size_t>(p.worker_room));
    p.workers = nullptr;
    p.worker_room = 0;
    p.stopping.store(false);
}

// Starts up to `count` workers, each with its room to fetch in; one that the host refuses, or
// that finds no memory for its room, leaves the walk to those that did start.
void workers_start(pool_state& p, int count)
{
    p.workers = alloc_new_array<worker_rec>(static_cast<std::size_t>(count));
    if (!p.workers)
        return;
    p.worker_room = count;
    while (p.running < count) {
        worker_rec& w = p.workers[p.running];
        w.pool = &p;
        w.room.reset(alloc_new<fetch_room>());
        if (!w.room || !(w.thread = threads_start(worker_loop, &w)))
            break;
        ++p.running;
    }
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
// store and the walker's room. False when there is no memory for all of it (then what was
// allocated stays for pool_free).
bool pool_allocate(pool_state& p)
{
    if (p.allocated)
        return true;
    for (pool_job*& slot : p.slots) {
        if (!slot && !(slot = alloc_new<pool_job>()))
            return false;
        if (!slot->own.entries &&
            !chunk_allocate(slot->own, own_chunk_entries, own_chunk_name_bytes, false))
            return false;
    }
    for (chunk*& c : p.store.all) {
        if (!c && !(c = alloc_new<chunk>()))
            return false;
        if (!c->entries && !chunk_allocate(*c, chunk_entries, chunk_name_bytes, true))
            return false;
    }
    if (!p.walker_room)
        p.walker_room.reset(alloc_new<fetch_room>());
    if (!p.walker_room)
        return false;
    std::lock_guard<std::mutex> held(p.store.lock);
    for (int i = 0; i < store_chunks; ++i)
        p.store.idle[i] = p.store.all[i];
    p.store.idle_count = store_chunks;
    p.store.out = 0;
    p.allocated = true;
    return true;
}

// Gives back everything pool_allocate allocated; with no worker running.
void pool_free(pool_state& p)
{
    for (pool_job*& slot : p.slots) {
        if (slot)
            chunk_free(slot->own);
        alloc_delete(slot);
        slot = nullptr;
    }
    for (chunk*& c : p.store.all) {
        if (c)
            chunk_free(*c);
        alloc_delete(c);
        c = nullptr;
    }
    p.store.idle_count = 0;
    p.walker_room.reset();
    p.allocated = false;
    dir_keep(0);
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

// Whether the walker can still have walker_headroom bytes for itself.
bool walker_has_headroom()
{
    void* probe = std::malloc(walker_headroom);
    std::free(probe);
    return probe != nullptr;
}

// --- the walker ---------------------------------------------------------------------------------

// The next chunk of `job` after `visited` (its first, for null), once it is on the list. Null
// when the list has ended. Helps on the board while it waits.
chunk* walker_next_chunk(pool_state& p, pool_job* job, chunk* visited)
{
    for (;;) {
        std::uint32_t seen = place_look(p.walker);
        chunk* next = visited ? visited->next_chunk.load() : job->first_chunk.load();
        if (next)
            return next;
        if (job->state.load() == job_state::listed) {
            // Rule: `listed` is set after the last chunk was appended, so a look at the list
            // after it sees the whole list.
            return visited ? visited->next_chunk.load() : job->first_chunk.load();
        }
        if (!board_help(p, *p.walker_room, 1))
            place_sleep(p.walker, seen, job);
    }
}

// Waits until `c` is fetched, helping on the board meanwhile.
void walker_wait_fetched(pool_state& p, chunk* c)
{
    for (;;) {
        std::uint32_t seen = place_look(p.walker);
        if (c->state.load() == chunk_state::fetched)
            return;
        if (!board_help(p, *p.walker_room, 1))
            place_sleep(p.walker, seen, c);
    }
}

// Visits an entry that a worker could not make, or made too long to keep: fetched and made again
// here, on the walk's own thread, as serial_walk would, and visited with its head and handle.
void walker_make_again(pool_state& p, pool_job* job, const chunk* c, const chunk_entry& e,
                       article_visitor visit, group_rec& rec)
{
    fetch_room& room = *p.walker_room;
    if (!p.walker_dir && !(p.walker_dir = dir_open(job->path))) {
        // Gone since, or no room to open it now: passed over as a vanished entry is, and reported
        // when for want of a resource.
        fetch_list_failure(job->path, errno);
        return;
    }
    dir_item item = entry_item(c, e);
    fetch_entry(p.walker_dir, item, job->fetch, job->prepare, room.head, room.again);
    if (room.again.article)
        fetch_visit(job->path, item.name, room.again, room.head, visit, rec);
    fetch_close(room.again);
    if (room.again.made.text.room > made_keep)
        made_release(room.again.made.text);
}

// Visits the articles of the fetched chunk `c` in order.
void walker_visit(pool_state& p, pool_job* job, chunk* c, article_visitor visit, group_rec& rec)
{
    for (std::size_t i = 0; i < c->count; ++i) {
        chunk_entry& e = c->entries[i];
        if (!e.got.article)
            continue;
        if (e.got.step == made_step::again)
            walker_make_again(p, job, c, e, visit, rec);
        else
            fetch_visit(job->path, c->names + e.name_at, e.got, nullptr, visit, rec);
    }
}

// Visits the job's chunks in order as they are fetched (with `visit` null, only waits for them),
// gives each back, and frees the slot.
void job_walk(pool_state& p, pool_job* job, article_visitor visit, group_rec* rec)
{
    workers_kick_for_jobs(p);
    chunk* visited = nullptr; // kept until what follows it is known
    for (;;) {
        chunk* next = walker_next_chunk(p, job, visited);
        if (visited)
            chunk_give_back(p, visited);
        if (!next)
            break;
        walker_wait_fetched(p, next);
        if (visit)
            walker_visit(p, job, next, visit, *rec);
        visited = next;
    }
    dir_close(p.walker_dir);
    p.walker_dir = nullptr;
    protocol_check(job->state.load() == job_state::listed && !job->dir);
    if (visit && job->walk_alone)
        serial_walk(job->path, job->fetch, job->prepare, visit, *rec);
    else if (visit && job->list_error != 0)
        fetch_list_failure(job->path, job->list_error);
    job->state.store(job_state::free);
    // Rule: the walker moves on only here, in order, so that the job walked is always the
    // oldest one not done, for which half the store is kept.
    p.visiting.fetch_add(1);
    place_wake(p.store.returned, INT_MAX);
    workers_kick_for_jobs(p);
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
    // Each worker may hold an article open while it fetches and a directory while it lists, and
    // the walker an article while it helps: so the workers are at most half of what is left
    // after the walker's one, and the directories take the rest.
    int budget = budget_open_files() - open_reserve;
    int workers = budget < 3 ? 0 : std::min(worker_count(p), (budget - 1) / 2);
    if (workers != p.started_for || !p.allocated) {
        workers_stop(p);
        p.started_for = workers;
        if (workers > 0 && pool_allocate(p))
            workers_start(p, workers);
    }
    int running = p.running;
    if (running == 0)
        return pool_give_up(p);
    // One file for the fetch of each thread, the walker's included; directories for one lister
    // on each worker and a few more, as far as the budget goes.
    int dir_limit = std::min(running + extra_directories, budget - (running + 1));
    p.dir_limit.store(dir_limit, std::memory_order_relaxed);
    // What is left goes to the runs of heads, shared among the workers.
    int spare = std::max(0, budget - (running + 1) - dir_limit) / running;
    p.run_open.store(std::min(1 + spare, static_cast<int>(run_entries)),
                     std::memory_order_relaxed);
    // The directories open at once, the walker's own among them, need no allocation; and the
    // walker has its headroom left after all of it.
    if (!dir_keep(dir_limit + 2) || !walker_has_headroom())
        return pool_give_up(p);
    return true;
}

pool_job* pool_start(const std::string& path, walk_fetch fetch, article_prepare prepare)
{
    pool_state& p = pool();
    std::uint64_t index = p.posted.load(std::memory_order_relaxed);
    pool_job* job = p.slots[index % pool_window];
    protocol_check(job->state.load() == job_state::free);
    job->index = index;
    job->path = path;
    job->fetch = fetch;
    job->prepare = prepare;
    job->dropped.store(false, std::memory_order_relaxed);
    job->dir = nullptr;
    job->last_chunk = nullptr;
    job->list_error = 0;
    job->walk_alone = false;
    job->dir_users.store(0, std::memory_order_relaxed);
    job->first_chunk.store(nullptr, std::memory_order_relaxed);
    job->state.store(job_state::posted, std::memory_order_relaxed);
    p.posted.store(index + 1); // publishes the slot
    return job;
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
