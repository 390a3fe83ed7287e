// The article walk on worker threads.
//
// The parts
//   jobs      One directory to walk. The walker posts jobs in walk order into a window of
//             pool_window slots (job k in slot k % pool_window); each is claimed, in that order,
//             by one worker, its lister, which opens the directory, lists it chunk by chunk and
//             fetches what the helpers leave.
//   chunks    A run of up to chunk_entries consecutive entries of one job's directory, with what
//             was fetched for each. A job's chunks form a list in listing order. Every job slot
//             owns one chunk, its first, so that a small directory, listed, fetched and handed
//             over whole by one worker, needs nothing from anywhere else.
//   the chunk store  The further chunks of large directories: allocated as walks need them, at
//             most store_chunks, and kept for later walks.
//   the board Chunks with entries enough to share: a thread with no job to claim takes entries
//             of them one at a time, so that one large directory keeps every thread busy.
//   workers   Threads started once (pool_begin): each claims the next job, or helps on the
//             board, or sleeps until there is more.
//   the walker  The walk's own thread: posts jobs (pool_start), visits each job's chunks in
//             order once they are fetched (pool_walk), gives them back, and moves on.
//
// The life of a job: free -> posted (the walker filled the slot) -> listing (a worker claimed it)
// -> listed (its directory read to the end or failed; it is closed once the last of its entries
// is fetched) -> free (the walker has visited its last chunk, and the slot may take a new job).
//
// The life of a chunk: idle (in the store, or a slot's own) -> listing (its lister fills it) ->
// fetching (on the job's list and the board; the lister and helpers take entries by `next`, and
// `holds` counts the entries not yet fetched and the threads still at it) -> fetched (`holds` is
// 0) -> visited by the walker -> idle again. A chunk of fewer than share_entries is fetched by
// its lister before it goes on the list, and is fetched from the start.
//
// Who sleeps on what: a worker on `epoch`, the walker on the one word it waits for (a job's
// `progress`, a chunk's `holds`), a lister that wants a chunk on the store's `epoch`. Whoever
// changes what a sleeper waits for wakes it, and only when it sleeps. No lock lies on the way of
// a small directory: claims, hand-over and wake-ups are atomic words; the board's lock serves
// only chunks of share_entries or more, the store's only directories of more than one chunk.
#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/batch_fetch.h"
#include "engine/budget.h"
#include "engine/dir.h"
#include "engine/fetch.h"
#include "engine/threads.h"

namespace {

// Entries of one chunk, and the bytes of their names: it takes no more once either is full. A
// job slot's own chunk takes fewer, enough for the small directories that most groups are.
constexpr std::size_t chunk_entries = 128;
constexpr std::size_t own_chunk_entries = 32;
constexpr std::size_t chunk_name_bytes = 6 * 1024;
// A chunk of so many entries goes on the board, and wakes one sleeping helper for each so many.
// A smaller one is fetched by its lister alone: a wake-up costs more than it would gain.
constexpr std::size_t share_entries = 16;
// Heads a worker fetches as one run, their reads in flight together: enough to keep a cold disk
// busy, few enough that a run on a warm one keeps no other thread waiting long.
constexpr std::size_t run_entries = 16;
// Chunks in the store: this bounds the memory of a walk and how far ahead a large directory is
// listed. Jobs other than the one walked take chunks only while fewer than half are out, so
// that the job walked can always go on.
constexpr int store_chunks = 32;
// Files kept back from a walk: a directory and an article for a walk of another directory
// nested in it, and what the host's time-zone conversion or the C runtime may open meanwhile.
constexpr int open_reserve = 4;
// claim_word: the jobs claimed so far above these bits, the directories open below them.
constexpr int claim_shift = 24;
constexpr std::uint64_t open_mask = (std::uint64_t{1} << claim_shift) - 1;

enum class job_state : unsigned char { free, posted, listing, listed };

struct chunk_entry {
    std::uint32_t name_at = 0; // offset of the name in chunk::names
    dir_kind kind = dir_kind::other;
    bool has_info = false; // got.info holds what the listing gave, until the fetch
    fetched_entry got;
};

struct chunk {
    bool from_store = false; // fixed
    // The lister's while it lists; fixed once the chunk is on the job's list.
    pool_job* job = nullptr;
    std::size_t count = 0;
    std::string names; // the entries' names, each ended by a NUL
    // Entry i: the lister's while it lists, then the fetcher's that took i, then the walker's
    // once `holds` is 0. Grows to what the listings use, and keeps its room.
    std::vector<chunk_entry> entries;
    std::atomic<std::size_t> next{0};    // the next entry to take for fetching
    std::atomic<std::uint32_t> holds{0}; // entries not fetched, plus each thread still at it
    std::atomic<chunk*> later{nullptr};  // the job's next chunk: set by the lister
};

} // namespace

struct pool_job {
    // The walker's while the slot is free; fixed while the job is posted.
    std::uint64_t index = 0;
    std::string path;
    walk_fetch fetch = walk_fetch::stat;
    article_prepare prepare = nullptr;
    std::atomic<job_state> state{job_state::free};
    // A request of the walker's, not a state of the job's life: list no further.
    std::atomic<bool> dropped{false};
    // The lister's while it lists; `dir` is used by the fetchers while `pending` is above 0,
    // and list_error read by the walker once the job is listed.
    dir_stream* dir = nullptr;
    chunk* last = nullptr; // the chunk appended last
    int list_error = 0;    // the errno of an open or read of the directory that failed
    // Entries on the job's list not yet fetched, plus one while the lister lists: the thread
    // that brings it to 0 closes the directory.
    std::atomic<int> pending{0};
    std::atomic<chunk*> first{nullptr}; // the job's first chunk: set by the lister
    // Bumped by the lister after each chunk it appends and once the job is listed, for the
    // walker to wait on.
    std::atomic<std::uint32_t> progress{0};
    chunk own; // the job's first chunk
};

namespace {

struct chunk_store {
    std::mutex lock;
    std::vector<std::unique_ptr<chunk>> all; // under the lock
    std::vector<chunk*> idle;                // under the lock
    int out = 0;                             // chunks taken and not given back, under the lock
    std::atomic<std::uint32_t> epoch{0};     // bumped when a chunk comes back or the walk moves on
    std::atomic<int> sleepers{0};
};

struct help_board {
    std::mutex lock;
    std::vector<chunk*> chunks; // under the lock; a thread counted in `holds` takes it off
};

// What a thread needs to fetch a run of heads at once: allocated on its first run.
struct run_room {
    dir_item list[run_entries];
    fetched_entry got[run_entries];
    char heads[run_entries * head_bytes];
};

struct pool_state {
    // The walker's, between walks.
    std::vector<threads_handle*> threads;
    int wanted = -1;      // workers asked for; -1: as many as the CPUs
    int started_for = -1; // the count of workers last aimed at, whether or not all started
    // Directories open at once, set between walks from the files the process may still open.
    std::atomic<int> dir_limit{4};
    // Files a worker may hold open at once while it fetches a run of heads, besides the job's
    // directory: its one article and its share of what the budget leaves after the directories
    // and one article for every thread.
    std::atomic<int> batch_open{0};
    // Each worker's room for its runs of heads: added to by a worker, under the lock, on its
    // first run; emptied by workers_stop once every worker is joined.
    std::mutex rooms_lock;
    std::vector<std::unique_ptr<run_room>> rooms;

    // The window of jobs; a slot is allocated by the walker when first used.
    std::unique_ptr<pool_job> slots[pool_window];
    std::atomic<std::uint64_t> posted{0};     // jobs posted: written by the walker
    std::atomic<std::uint64_t> visiting{0};   // the job the walker is at: written by the walker
    std::atomic<std::uint64_t> claim_word{0}; // jobs claimed, and directories open
    chunk_store store;
    help_board board;

    std::atomic<std::uint32_t> epoch{0}; // bumped whenever there may be work for a worker
    std::atomic<int> sleepers{0};        // workers asleep on epoch
    std::atomic<bool> stopping{false};
    std::atomic<const void*> walker_waits_on{nullptr}; // the word the walker sleeps on
};

// Never destroyed: the workers may still wait on it while the program exits.
pool_state& pool()
{
    static pool_state* state = new pool_state;
    return *state;
}

int worker_count(pool_state& p)
{
    if (p.wanted < 0) {
        int cpus = threads_cpu_count();
        p.wanted = cpus > 1 ? cpus : 0;
    }
    return p.wanted;
}

pool_job* job_slot(pool_state& p, std::uint64_t index)
{
    return p.slots[index % pool_window].get();
}

// --- waking -------------------------------------------------------------------------------------
// A sleeper first says where it sleeps, then sleeps only if the word is unchanged; a waker first
// changes the word, then looks whether anyone sleeps on it. Both in one total order (seq_cst),
// so that one of them always sees the other: no wake-up is lost, and none is sent for nothing.

// Up to `count` sleeping workers go and look for work.
void workers_kick(pool_state& p, int count)
{
    p.epoch.fetch_add(1);
    int asleep = p.sleepers.load();
    if (asleep == 0 || count <= 0)
        return;
    if (count >= asleep)
        threads_wake(p.epoch, true);
    else
        while (count-- > 0)
            threads_wake(p.epoch, false);
}

void walker_wait(pool_state& p, std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    p.walker_waits_on.store(&word);
    if (word.load() == seen)
        threads_wait(word, seen);
    p.walker_waits_on.store(nullptr);
}

void walker_wake(pool_state& p, std::atomic<std::uint32_t>& word)
{
    if (p.walker_waits_on.load() == &word)
        threads_wake(word, false);
}

void store_wake(pool_state& p)
{
    p.store.epoch.fetch_add(1);
    if (p.store.sleepers.load() > 0)
        threads_wake(p.store.epoch, true);
}

// Workers for the jobs posted and not yet claimed.
void workers_kick_for_jobs(pool_state& p)
{
    std::uint64_t claimed = p.claim_word.load() >> claim_shift;
    std::uint64_t posted = p.posted.load();
    if (posted > claimed)
        workers_kick(p, static_cast<int>(std::min<std::uint64_t>(posted - claimed, pool_window)));
}

// --- the chunk store
// ------------------------------------------------------------------------------

void chunk_reset(chunk* c, pool_job* job)
{
    c->job = job;
    c->count = 0;
    c->names.clear();
    c->next.store(0, std::memory_order_relaxed);
    c->later.store(nullptr, std::memory_order_relaxed);
}

// A chunk for `job`'s next entries, or null when none may be had now.
chunk* chunk_take(pool_state& p, pool_job* job)
{
    bool walked = job->index == p.visiting.load();
    std::lock_guard<std::mutex> held(p.store.lock);
    // Rule: a job other than the one walked leaves half of the store to it, so that the walk
    // always goes on.
    if (p.store.out >= (walked ? store_chunks : store_chunks / 2))
        return nullptr;
    if (p.store.idle.empty()) {
        p.store.all.push_back(std::make_unique<chunk>());
        p.store.all.back()->from_store = true;
        p.store.idle.push_back(p.store.all.back().get());
    }
    chunk* c = p.store.idle.back();
    p.store.idle.pop_back();
    ++p.store.out;
    chunk_reset(c, job);
    return c;
}

// Waits for a chunk, helping on the board meanwhile. Null when the workers are stopping.
bool board_help(pool_state& p, std::size_t run);
chunk* chunk_wait(pool_state& p, pool_job* job)
{
    for (;;) {
        std::uint32_t seen = p.store.epoch.load();
        if (chunk* c = chunk_take(p, job))
            return c;
        if (p.stopping.load())
            return nullptr;
        if (board_help(p, run_entries))
            continue;
        p.store.sleepers.fetch_add(1);
        if (p.store.epoch.load() == seen)
            threads_wait(p.store.epoch, seen);
        p.store.sleepers.fetch_sub(1);
    }
}

// From the walker, once it has visited `c` and knows what follows it, or from a lister that
// took `c` and has nothing to list into it.
void chunk_give(pool_state& p, chunk* c)
{
    if (!c->from_store)
        return;
    {
        std::lock_guard<std::mutex> held(p.store.lock);
        p.store.idle.push_back(c);
        --p.store.out;
    }
    store_wake(p);
}

// --- fetching
// -------------------------------------------------------------------------------------

// Fetches entry i of `c` alone, running the job's prepare function on it, and closes what it
// opened.
void entry_fetch(chunk* c, std::size_t i)
{
    static thread_local char head[head_bytes];
    pool_job* job = c->job;
    chunk_entry& e = c->entries[i];
    dir_item item;
    item.name = c->names.data() + e.name_at;
    item.kind = e.kind;
    item.has_info = e.has_info;
    item.info = e.got.info;
    fetch_entry(job->dir, item, job->fetch, job->prepare, head, e.got);
    fetch_close(e.got);
    e.got.head_size = 0; // the head stays behind in this thread's buffer
}


// Fetches the heads of entries [at, at + count) of `c` as one run, with their reads in flight
// together, running the job's prepare function on each, and closes what it opened. Returns how
// many from the first it fetched; the caller fetches the rest alone (the host cannot fetch this
// way, or no more files may be open).
std::size_t run_fetch(pool_state& p, chunk* c, std::size_t at, std::size_t count)
{
    // This thread's room, kept by the pool: a thread-local with a destructor would run it as the
    // worker ends, which on Windows deadlocks against the program's exit that joins the worker.
    static thread_local run_room* owned = nullptr;
    int max_open = p.batch_open.load(std::memory_order_relaxed);
    if (max_open < 2)
        return 0; // one head at a time gains nothing over the fetch entry by entry
    for (std::size_t k = 0; k < count; ++k)
        if (c->entries[at + k].has_info)
            return 0; // the listing's facts are used as they are, entry by entry
    if (!owned) {
        std::unique_ptr<run_room> made(new (std::nothrow) run_room);
        if (!made)
            return 0;
        std::lock_guard<std::mutex> hold(p.rooms_lock);
        p.rooms.push_back(std::move(made));
        owned = p.rooms.back().get();
    }
    run_room* room = owned;
    pool_job* job = c->job;
    for (std::size_t k = 0; k < count; ++k) {
        const chunk_entry& e = c->entries[at + k];
        room->list[k].name = c->names.data() + e.name_at;
        room->list[k].kind = e.kind;
        room->list[k].has_info = false;
    }
    std::size_t done = 0;
    while (done < count) {
        // It stops early once the handles it leaves open hold every file allowed: those are
        // closed below, and the rest of the run goes on.
        long filled = batch_fetch(job->dir, room->list + done, count - done, max_open,
                                  room->heads, room->got);
        if (filled <= 0)
            break;
        for (std::size_t k = 0; k < static_cast<std::size_t>(filled); ++k) {
            fetched_entry& got = room->got[k];
            chunk_entry& e = c->entries[at + done + k];
            e.got.made.text.clear();
            std::swap(got.made.text, e.got.made.text); // keeps the room the text has grown to
            fetch_finish(room->list[done + k].name, walk_fetch::head, job->prepare,
                           room->heads + k * head_bytes, got);
            fetch_close(got);
            got.head_size = 0; // the head stays behind in this thread's buffer
            e.got = std::move(got);
        }
        done += static_cast<std::size_t>(filled);
    }
    return done;
}

// The one place where entries are fetched: takes entries of `c` until none is left, fetching
// each and running the job's prepare function on it, and closes what it opened. Heads are taken
// `run` at a time, their reads in flight together; the walker takes them one at a time, so that
// it is never held long away from the entries it waits for. Returns how many it fetched. The
// caller is counted in c->holds.
std::size_t chunk_fetch(pool_state& p, chunk* c, std::size_t run)
{
    bool runs = run > 1 && c->job->fetch == walk_fetch::head;
    std::size_t take = runs ? run : 1;
    std::size_t done = 0;
    for (;;) {
        std::size_t i = c->next.fetch_add(take, std::memory_order_relaxed);
        if (i >= c->count)
            break;
        std::size_t count = std::min(take, c->count - i);
        std::size_t k = runs ? run_fetch(p, c, i, count) : 0;
        for (; k < count; ++k)
            entry_fetch(c, i + k);
        done += count;
    }
    return done;
}

void job_close_dir(pool_state& p, pool_job* job);

// A thread is done with `c`, having fetched `done` of its entries: the last one out of the
// job's entries closes its directory, and the last one out of the chunk hands it to the walker.
// After this the thread touches neither the chunk nor the job.
void chunk_leave(pool_state& p, chunk* c, std::size_t done)
{
    pool_job* job = c->job;
    int entries = static_cast<int>(done);
    // Rule: the directory closes before the chunk is handed over (and the lister's own close
    // comes before `listed`), so that a job the walker is done with holds no directory.
    if (entries > 0 && job->pending.fetch_sub(entries) == entries)
        job_close_dir(p, job);
    std::uint32_t drop = static_cast<std::uint32_t>(done) + 1;
    if (c->holds.fetch_sub(drop) == drop)
        walker_wake(p, c->holds);
}

// --- the board -----------------------------------------------------------------------------------

void board_post(pool_state& p, chunk* c)
{
    {
        std::lock_guard<std::mutex> held(p.board.lock);
        p.board.chunks.push_back(c);
    }
    workers_kick(p, static_cast<int>(c->count / share_entries) - 1);
}

void board_remove(pool_state& p, chunk* c)
{
    std::lock_guard<std::mutex> held(p.board.lock);
    auto at = std::find(p.board.chunks.begin(), p.board.chunks.end(), c);
    if (at != p.board.chunks.end())
        p.board.chunks.erase(at);
}

// Takes entries of the earliest chunk on the board that has some left. False when none has.
bool board_help(pool_state& p, std::size_t run)
{
    chunk* c = nullptr;
    {
        std::lock_guard<std::mutex> held(p.board.lock);
        for (chunk* on : p.board.chunks) {
            if (on->next.load(std::memory_order_relaxed) < on->count) {
                // Counted in `holds` before the lock goes: the lister takes it off the board
                // under the lock, and the walker waits for `holds`, so it stays the same chunk.
                on->holds.fetch_add(1);
                c = on;
                break;
            }
        }
    }
    if (!c)
        return false;
    chunk_leave(p, c, chunk_fetch(p, c, run));
    return true;
}

// --- jobs ----------------------------------------------------------------------------------------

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
            return job_slot(p, next);
    }
}

void job_close_dir(pool_state& p, pool_job* job)
{
    dir_close(job->dir);
    job->dir = nullptr;
    p.claim_word.fetch_sub(1);
    workers_kick_for_jobs(p);
}

void job_signal(pool_state& p, pool_job* job)
{
    job->progress.fetch_add(1);
    walker_wake(p, job->progress);
}

// Lists `job`'s next entries into `c`; sets `ended` (and `error`) when the directory has none
// left.
void job_list_chunk(pool_job* job, chunk* c, bool& ended, int& error)
{
    dir_item item;
    std::size_t room = c->from_store ? chunk_entries : own_chunk_entries;
    while (c->count < room && c->names.size() < chunk_name_bytes) {
        dir_step step = dir_read(job->dir, item);
        if (step != dir_step::item) {
            ended = true;
            if (step == dir_step::failed)
                error = errno;
            break;
        }
        if (item.kind == dir_kind::other)
            continue;
        if (c->entries.size() <= c->count)
            c->entries.emplace_back();
        chunk_entry& e = c->entries[c->count++];
        e.name_at = static_cast<std::uint32_t>(c->names.size());
        e.kind = item.kind;
        e.has_info = item.has_info;
        e.got.info = item.info;
        c->names.append(item.name).push_back('\0');
    }
}

// Puts the listed chunk `c` on the job's list: a shared one for the fetchers and then the
// walker, one the lister has fetched already for the walker at once.
void job_append(pool_state& p, pool_job* job, chunk* c, bool shared)
{
    if (shared) {
        c->holds.store(static_cast<std::uint32_t>(c->count) + 1,
                       std::memory_order_relaxed); // + the lister
        job->pending.fetch_add(static_cast<int>(c->count));
    } else {
        c->holds.store(0, std::memory_order_relaxed);
    }
    if (job->last)
        job->last->later.store(c);
    else
        job->first.store(c);
    job->last = c;
    job_signal(p, job);
    if (shared)
        board_post(p, c);
}

// The lister's work on a claimed job: lists the directory as far ahead as chunks allow, and
// between listings fetches what the helpers have not taken, the oldest chunk first. A chunk too
// small to share (a small directory is one) is fetched whole before it is handed over, so that
// the walker wakes once for it.
void job_list(pool_state& p, pool_job* job)
{
    job->state.store(job_state::listing);
    job->pending.store(1);
    bool ended = job->dropped.load();
    int error = 0;
    if (!ended && !(job->dir = dir_open(job->path))) {
        ended = true;
        error = errno;
    }
    chunk* c = &job->own;
    chunk_reset(c, job);
    // The shared chunks this thread still holds, oldest first: its own and the store's at most.
    chunk* held[store_chunks + 1];
    std::size_t held_first = 0, held_count = 0;
    for (;;) {
        if (job->dropped.load(std::memory_order_relaxed))
            ended = true;
        if (!ended && !c)
            c = chunk_take(p, job);
        if (!ended && c) {
            job_list_chunk(job, c, ended, error);
            if (c->count >= share_entries) {
                job_append(p, job, c, true);
                held[(held_first + held_count++) % (store_chunks + 1)] = c;
            } else if (c->count > 0) {
                chunk_fetch(p, c, run_entries);
                job_append(p, job, c, false);
            } else if (c->from_store) {
                chunk_give(p, c);
            }
            c = nullptr;
            continue;
        }
        if (held_count > 0) {
            chunk* done = held[held_first];
            held_first = (held_first + 1) % (store_chunks + 1);
            --held_count;
            std::size_t fetched = chunk_fetch(p, done, run_entries);
            board_remove(p, done);
            chunk_leave(p, done, fetched);
            continue;
        }
        if (ended)
            break;
        c = chunk_wait(p, job);
        if (!c)
            ended = true;
    }
    if (c && c->from_store)
        chunk_give(p, c);
    job->list_error = error;
    if (job->pending.fetch_sub(1) == 1)
        job_close_dir(p, job);
    job->state.store(job_state::listed);
    job_signal(p, job);
}

// --- workers ----------------------------------------------------------------------------------

void worker_loop(void* arg)
{
    auto& p = *static_cast<pool_state*>(arg);
    threads_block_signals();
    for (;;) {
        std::uint32_t seen = p.epoch.load();
        if (p.stopping.load())
            return;
        if (pool_job* job = job_claim(p)) {
            job_list(p, job);
            continue;
        }
        if (board_help(p, run_entries))
            continue;
        p.sleepers.fetch_add(1);
        if (p.epoch.load() == seen)
            threads_wait(p.epoch, seen);
        p.sleepers.fetch_sub(1);
    }
}

void workers_stop(pool_state& p)
{
    p.stopping.store(true);
    workers_kick(p, pool_window);
    store_wake(p);
    for (threads_handle* t : p.threads)
        threads_join(t);
    p.threads.clear();
    p.rooms.clear(); // no thread is left to use them
    p.stopping.store(false);
}

// The workers wait for work while the program ends: they are stopped and joined first, so that
// none is left behind with what it holds.
void stop_at_exit()
{
    workers_stop(pool());
}

// --- the walker ---------------------------------------------------------------------------------

// Waits until `c` is fetched, helping on the board meanwhile.
void walker_wait_fetched(pool_state& p, chunk* c)
{
    for (std::uint32_t left; (left = c->holds.load()) != 0;)
        if (!board_help(p, 1))
            walker_wait(p, c->holds, left);
}

// Visits the job's chunks in order as they are fetched (with `visit` null, only waits for them),
// gives each back, and frees the slot.
void job_walk(pool_state& p, pool_job* job, article_visitor visit, group_rec* rec)
{
    workers_kick_for_jobs(p);
    chunk* c = nullptr; // the chunk visited last: kept until what follows it is known
    for (;;) {
        std::uint32_t seen = job->progress.load();
        chunk* next = c ? c->later.load() : job->first.load();
        // Rule: a job is done once it is listed and its last chunk visited; `listed` is set after
        // the last chunk was appended, so a look at the list after it sees the whole list.
        if (!next && job->state.load() == job_state::listed)
            next = c ? c->later.load() : job->first.load();
        if (!next) {
            if (job->state.load() == job_state::listed)
                break;
            if (!board_help(p, 1))
                walker_wait(p, job->progress, seen);
            continue;
        }
        if (c)
            chunk_give(p, c);
        c = next;
        walker_wait_fetched(p, c);
        if (!visit)
            continue;
        for (std::size_t i = 0; i < c->count; ++i) {
            chunk_entry& e = c->entries[i];
            if (e.got.article)
                fetch_visit(job->path, c->names.data() + e.name_at, e.got, nullptr, visit, *rec);
        }
    }
    if (c)
        chunk_give(p, c);
    if (visit && job->list_error != 0)
        fetch_list_failure(job->path, job->list_error);
    job->state.store(job_state::free);
    // Rule: the walker moves on only here, in order, so that the job walked is always the
    // oldest one not done, for which half the store is kept.
    p.visiting.fetch_add(1);
    store_wake(p);
    workers_kick_for_jobs(p);
}

} // namespace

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

// Each worker may hold an article open while it fetches, as the walker may when it helps, and
// a directory open while it lists: so the workers are at most half of what is left, and the
// directories take the rest.
bool pool_begin()
{
    pool_state& p = pool();
    static bool stop_registered = false;
    if (!stop_registered) {
        std::atexit(stop_at_exit);
        stop_registered = true;
    }
    int budget = budget_open_files() - open_reserve;
    int workers = budget < 3 ? 0 : std::min(worker_count(p), (budget - 1) / 2);
    if (workers != p.started_for) {
        workers_stop(p);
        p.started_for = workers;
        // A thread the host refuses leaves the walk to the threads that did start.
        while (static_cast<int>(p.threads.size()) < workers) {
            threads_handle* t = threads_start(worker_loop, &p);
            if (!t)
                break;
            p.threads.push_back(t);
        }
    }
    int running = static_cast<int>(p.threads.size());
    if (running == 0)
        return false;
    int dir_limit = std::min(running + 4, budget - (running + 1));
    p.dir_limit.store(dir_limit, std::memory_order_relaxed);
    int spare = std::max(0, budget - (running + 1) - dir_limit) / running;
    p.batch_open.store(std::min(1 + spare, static_cast<int>(run_entries)),
                       std::memory_order_relaxed);
    return true;
}

pool_job* pool_start(const std::string& path, walk_fetch fetch, article_prepare prepare)
{
    pool_state& p = pool();
    std::uint64_t index = p.posted.load(std::memory_order_relaxed);
    std::unique_ptr<pool_job>& slot = p.slots[index % pool_window];
    if (!slot)
        slot = std::make_unique<pool_job>();
    pool_job* job = slot.get();
    job->index = index;
    job->path = path;
    job->fetch = fetch;
    job->prepare = prepare;
    job->dropped.store(false, std::memory_order_relaxed);
    job->dir = nullptr;
    job->last = nullptr;
    job->list_error = 0;
    job->first.store(nullptr, std::memory_order_relaxed);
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
