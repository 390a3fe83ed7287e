#include "spool/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "spool/dir.h"
#include "io/report.h"
#include "spool/fs.h"
#include "spool/listing.h"
#include "spool/threads.h"

namespace {

// The work is handed out in chunks: a run of consecutive entries of one directory, listed by one
// thread while others list the next chunks of the directories after it. Once listed, a chunk's
// entries are shared entry by entry among every thread that has nothing earlier to do, the
// walk's own thread included: a directory of any size keeps all of them busy. The head fetch
// takes fewer entries per chunk, as each holds a block and maybe an open file.
constexpr std::size_t chunk_entries = 128;
constexpr std::size_t head_chunk_entries = 64;
// Names of one chunk: it takes no further entries once they fill this.
constexpr std::size_t chunk_name_bytes = 6 * 1024;
// A listed chunk of stats wakes one idle worker for so many of its entries: waking more costs
// more than they would gain. A chunk of heads wakes one only, to list the next chunk: its own
// entries go to the worker that listed it, while the other chunks in flight keep the rest busy,
// as the wake-ups of more helpers cost more kernel time than their opens and reads.
constexpr std::size_t entries_per_helper = 8;
// Chunks in flight, listed or being listed and not yet visited, over all directories: this bounds
// the memory of a walk (all of them are allocated when a walk starts), and the files that the
// head fetch leaves open for the visits past the head: at most 10 * 64 = 640 at once, below the
// usual limit of 1024 open files.
constexpr int max_chunks = 96;
constexpr int max_head_chunks = 10;

struct chunk_entry {
    std::uint32_t name_at = 0; // offset of the name in chunk::names
    std::uint32_t head_at = 0; // offset of the head in chunk::heads
    dir_kind kind = dir_kind::other;
    bool has_info = false; // got.info holds what the listing gave, until the fetch
    fetched_entry got;
};

struct chunk {
    pool_job* job = nullptr;
    bool listed = false; // its entries are all in: they may be fetched
    walk_fetch fetch = walk_fetch::stat;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0}; // the next entry to take for fetching
    std::size_t fetched = 0;          // entries fetched
    int helpers = 0;                  // threads taking entries from it
    std::string names;                // the entries' names, each ended by a NUL
    std::vector<chunk_entry> entries;
    // The heads of the head fetch, packed one after the other as they come in: room for a full
    // block for each entry, of which only what the reads filled is ever touched.
    std::unique_ptr<char[]> heads;
    std::atomic<std::size_t> heads_used{0};
};

} // namespace

struct pool_job {
    std::string path;
    walk_fetch fetch = walk_fetch::stat;     // what the walk asked for
    walk_fetch dir_fetch = walk_fetch::stat; // what this directory gets (see fetch_for_directory)
    bool fetch_decided = false;
    dir_stream* dir = nullptr;
    bool started = false;    // a thread has opened (or tried to open) the directory
    bool holds_dir = false;  // counted in open_dirs until its reads and fetches are over
    bool listing = false;    // a thread is reading the directory
    bool listed_all = false; // the directory has been read to its end, or its read failed
    bool dropped = false;
    int list_error = 0; // the errno of an open or read of the directory that failed
    int busy = 0; // threads listing it or fetching its entries
    std::deque<chunk*> chunks;
};

namespace {

struct pool_state {
    std::mutex lock;
    std::condition_variable work;  // for the workers
    std::condition_variable ready; // for the walk's thread
    bool walk_waits = false;       // the walk's thread waits on `ready`
    int idle = 0;                  // workers waiting on `work`
    std::vector<threads_handle*> threads;
    int wanted = -1;   // workers asked for; -1: as many as the CPUs
    int started_for = -1; // the count of workers last aimed at, whether or not all started
    // What a walk may hold open, from the files the process may still open when it begins.
    int dir_limit = 4;       // directories open at once
    int head_chunks = 1;     // chunks of heads in flight
    std::size_t head_entries = 1; // entries of a chunk of heads
    bool stopping = false;
    std::deque<pool_job*> jobs; // in walk order: the first is the one walked or next
    std::vector<std::unique_ptr<chunk>> chunks;
    std::vector<chunk*> free_chunks;
    int chunks_in_use = 0;
    int open_dirs = 0;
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

std::size_t entries_per_chunk(pool_state& p, walk_fetch fetch)
{
    return fetch == walk_fetch::head ? p.head_entries : chunk_entries;
}

int chunk_limit(pool_state& p, walk_fetch fetch)
{
    return fetch == walk_fetch::head ? p.head_chunks : max_chunks;
}

void wake_walk(pool_state& p)
{
    if (p.walk_waits)
        p.ready.notify_one();
}

void wake_worker(pool_state& p)
{
    if (p.idle > 0)
        p.work.notify_one();
}

// Whether `job` may have its next chunk listed now. The jobs behind the first leave half of the
// chunks to it, so that the first can always go on, and at full speed in a large directory.
bool can_list(pool_state& p, const pool_job* job, bool first)
{
    if (job->dropped || job->listing || job->listed_all ||
        (!job->started && p.open_dirs >= p.dir_limit))
        return false;
    int limit = chunk_limit(p, job->fetch);
    if (p.chunks_in_use >= limit)
        return false;
    if (first)
        return true;
    int first_holds = static_cast<int>(p.jobs.front()->chunks.size());
    return p.chunks_in_use - first_holds < limit / 2;
}

// Allocates chunks until there are `count`, writing to all their memory: a walk's memory is then
// the same on a small spool as on a large one, where every chunk is in flight at once.
void add_chunks(pool_state& p, int count)
{
    while (static_cast<int>(p.chunks.size()) < count) {
        p.chunks.push_back(std::make_unique<chunk>());
        chunk* c = p.chunks.back().get();
        c->entries.resize(chunk_entries);
        c->names.resize(chunk_name_bytes + 256);
        c->names.clear();
        p.free_chunks.push_back(c);
    }
}

chunk* take_chunk(pool_state& p)
{
    ++p.chunks_in_use;
    if (p.free_chunks.empty())
        add_chunks(p, static_cast<int>(p.chunks.size()) + 1);
    chunk* c = p.free_chunks.back();
    p.free_chunks.pop_back();
    return c;
}

void give_back(pool_state& p, chunk* c)
{
    c->job = nullptr;
    c->listed = false;
    c->count = 0;
    c->next.store(0, std::memory_order_relaxed);
    c->heads_used.store(0, std::memory_order_relaxed);
    c->fetched = 0;
    --p.chunks_in_use;
    p.free_chunks.push_back(c);
}

// Closes the job's directory once it has been read to its end and nobody fetches from it any
// more; called with the lock held, which it may let go of for the close.
void close_when_done(pool_state& p, pool_job* job, std::unique_lock<std::mutex>& held)
{
    if (job->busy != 0 || !job->listed_all || !job->holds_dir)
        return;
    for (const chunk* c : job->chunks)
        if (c->next.load(std::memory_order_relaxed) < c->count)
            return;
    dir_stream* dir = job->dir;
    job->dir = nullptr;
    job->holds_dir = false;
    --p.open_dirs;
    wake_worker(p);
    held.unlock();
    dir_close(dir);
    held.lock();
}

// Lists the next chunk of `job`; called and returning with the lock held.
void list_chunk(pool_state& p, pool_job* job, std::unique_lock<std::mutex>& held)
{
    chunk* c = take_chunk(p);
    c->job = job;
    job->chunks.push_back(c);
    job->listing = true;
    ++job->busy;
    bool opening = !job->started;
    if (opening) {
        job->started = true;
        job->holds_dir = true;
        ++p.open_dirs;
    }
    held.unlock();

    // The directory is this thread's alone while `listing` is set.
    bool ended = false;
    int error = 0;
    if (opening && !(job->dir = dir_open(job->path))) {
        ended = true;
        error = errno;
    }
    std::size_t room = entries_per_chunk(p, job->fetch);
    if (job->fetch == walk_fetch::head && !c->heads)
        c->heads.reset(new char[head_chunk_entries * head_bytes]); // untouched until read into
    c->names.clear();
    dir_item item;
    while (!ended && c->count < room && c->names.size() < chunk_name_bytes) {
        dir_step step = dir_read(job->dir, item);
        if (step != dir_step::item) {
            ended = true;
            if (step == dir_step::failed)
                error = errno;
            break;
        }
        if (item.kind == dir_kind::other)
            continue;
        if (!job->fetch_decided && item.kind == dir_kind::regular) {
            job->dir_fetch = fetch_for_directory(job->dir, item, job->fetch);
            job->fetch_decided = true;
        }
        chunk_entry& e = c->entries[c->count++];
        e.name_at = static_cast<std::uint32_t>(c->names.size());
        e.kind = item.kind;
        e.has_info = item.has_info;
        e.got.info = item.info;
        c->names.append(item.name).push_back('\0');
    }
    c->fetch = job->fetch_decided ? job->dir_fetch : job->fetch;

    held.lock();
    job->listing = false;
    --job->busy;
    if (ended) {
        job->listed_all = true;
        job->list_error = error;
    }
    if (c->count == 0) {
        // Nothing listed: no later chunk can have been added meanwhile, so this one is the last.
        job->chunks.pop_back();
        give_back(p, c);
    } else {
        c->listed = true;
    }
    // Idle workers can take entries of it, a few each, and one can list the next chunk.
    int helpers = c->fetch == walk_fetch::head ? 0 : static_cast<int>(c->count / entries_per_helper);
    int wake = std::min(helpers + 1, p.idle);
    while (wake-- > 0)
        p.work.notify_one();
    wake_walk(p);
    close_when_done(p, job, held);
}

// Fetches entries of `c` until none is left to take; called and returning with the lock held.
void fetch_chunk(pool_state& p, chunk* c, std::unique_lock<std::mutex>& held)
{
    pool_job* job = c->job;
    ++c->helpers;
    ++job->busy;
    held.unlock();
    std::size_t done = 0;
    dir_item item;
    // Each thread reads a head into a block of its own, then packs it into the chunk.
    static thread_local char scratch[head_bytes];
    for (;;) {
        std::size_t i = c->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= c->count)
            break;
        chunk_entry& e = c->entries[i];
        item.name = c->names.data() + e.name_at;
        item.kind = e.kind;
        item.has_info = e.has_info;
        item.info = e.got.info;
        fetch_entry(job->dir, item, c->fetch, scratch, e.got);
        if (e.got.head_size > 0) {
            std::size_t at = c->heads_used.fetch_add(e.got.head_size, std::memory_order_relaxed);
            std::memcpy(c->heads.get() + at, scratch, e.got.head_size);
            e.head_at = static_cast<std::uint32_t>(at);
        }
        ++done;
    }
    held.lock();
    c->fetched += done;
    --c->helpers;
    --job->busy;
    if (c->fetched == c->count && c->helpers == 0)
        wake_walk(p);
    else if (job->busy == 0)
        wake_walk(p);
    close_when_done(p, job, held);
}

// The earliest listed chunk with entries left to take.
chunk* chunk_to_fetch(pool_state& p)
{
    for (pool_job* job : p.jobs) {
        if (job->dropped)
            continue;
        for (chunk* c : job->chunks)
            if (c->listed && c->next.load(std::memory_order_relaxed) < c->count)
                return c;
    }
    return nullptr;
}

void work_loop(void* arg)
{
    auto* p = static_cast<pool_state*>(arg);
    threads_block_signals();
    std::unique_lock<std::mutex> held(p->lock);
    while (!p->stopping) {
        // Listing first, as far as chunks allow: one thread reads a directory, while many fetch.
        bool first = true;
        pool_job* to_list = nullptr;
        for (pool_job* job : p->jobs) {
            if (can_list(*p, job, first)) {
                to_list = job;
                break;
            }
            first = false;
        }
        if (to_list) {
            list_chunk(*p, to_list, held);
            continue;
        }
        if (chunk* c = chunk_to_fetch(*p)) {
            fetch_chunk(*p, c, held);
            continue;
        }
        ++p->idle;
        p->work.wait(held);
        --p->idle;
    }
}

void stop_workers(pool_state& p)
{
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.stopping = true;
    }
    p.work.notify_all();
    for (threads_handle* t : p.threads)
        threads_join(t);
    p.threads.clear();
    p.stopping = false;
}

// Closes what a chunk holds that no visit will close.
void close_unvisited(chunk* c)
{
    for (std::size_t i = 0; i < c->count; ++i) {
        chunk_entry& e = c->entries[i];
        if (e.got.handle >= 0) {
            fs_close(e.got.handle);
            e.got.handle = -1;
        }
    }
}

void forget(pool_state& p, pool_job* job)
{
    auto at = std::find(p.jobs.begin(), p.jobs.end(), job);
    if (at != p.jobs.end())
        p.jobs.erase(at);
    delete job;
    // Another job may be first now.
    p.work.notify_all();
}

void wait_walk(pool_state& p, std::unique_lock<std::mutex>& held)
{
    p.walk_waits = true;
    p.ready.wait(held);
    p.walk_waits = false;
}

// The workers wait for work while the program ends: they are stopped and joined first, so that
// none is left behind with what it holds.
void stop_at_exit()
{
    stop_workers(pool());
}

} // namespace

// Files kept back from a walk: a directory and an article for a walk of another directory
// nested in it, and what the host's time-zone conversion or the C runtime may open meanwhile.
constexpr int open_reserve = 4;

void pool_set_workers(int count)
{
    pool_state& p = pool();
    stop_workers(p);
    p.wanted = count < 0 ? 0 : count;
    p.started_for = -1;
}

// Each worker may hold an article open while it reads its head, as the walk's thread may, and
// keep a directory and a head open for the visits: so the workers are at most a third of what
// is left. Directories and the heads held open share the rest.
bool pool_begin()
{
    pool_state& p = pool();
    static bool stop_registered = false;
    if (!stop_registered) {
        std::atexit(stop_at_exit);
        stop_registered = true;
    }
    int budget = threads_open_budget() - open_reserve;
    int workers = budget < 4 ? 0 : std::min(worker_count(p), (budget - 2) / 3);
    if (workers != p.started_for) {
        stop_workers(p);
        p.started_for = workers;
        // A thread the host refuses leaves the walk to the threads that did start.
        while (static_cast<int>(p.threads.size()) < workers) {
            threads_handle* t = threads_start(work_loop, &p);
            if (!t)
                break;
            p.threads.push_back(t);
        }
    }
    int running = static_cast<int>(p.threads.size());
    if (running == 0)
        return false;
    int fetchers = running + 1;
    std::lock_guard<std::mutex> held(p.lock);
    p.dir_limit = std::min(running + 4, std::max(1, (budget - fetchers) / 2));
    int heads = std::max(1, budget - fetchers - p.dir_limit);
    p.head_chunks = std::clamp(heads / static_cast<int>(head_chunk_entries), 1, max_head_chunks);
    p.head_entries = std::clamp(static_cast<std::size_t>(heads / p.head_chunks), std::size_t{1},
                                head_chunk_entries);
    return true;
}

int pool_workers()
{
    return worker_count(pool());
}

pool_job* pool_start(const std::string& path, walk_fetch fetch)
{
    pool_state& p = pool();
    auto* job = new pool_job;
    job->path = path;
    job->fetch = fetch;
    std::lock_guard<std::mutex> held(p.lock);
    add_chunks(p, chunk_limit(p, fetch));
    p.jobs.push_back(job);
    wake_worker(p);
    return job;
}

void pool_walk(pool_job* job, article_visitor visit, group_rec& rec)
{
    pool_state& p = pool();
    std::unique_lock<std::mutex> held(p.lock);
    for (;;) {
        // The first chunk fully fetched, with the walk's thread lending a hand meanwhile.
        if (job->chunks.empty()) {
            if (job->listed_all) {
                if (job->list_error != 0) {
                    held.unlock();
                    report_list_failure(job->path, job->list_error);
                    held.lock();
                }
                break;
            }
            if (can_list(p, job, true))
                list_chunk(p, job, held);
            else
                wait_walk(p, held);
            continue;
        }
        chunk* c = job->chunks.front();
        if (!c->listed) {
            wait_walk(p, held);
            continue;
        }
        if (c->next.load(std::memory_order_relaxed) < c->count) {
            fetch_chunk(p, c, held);
            continue;
        }
        if (c->fetched < c->count || c->helpers > 0) {
            wait_walk(p, held);
            continue;
        }
        held.unlock();
        for (std::size_t i = 0; i < c->count; ++i) {
            chunk_entry& e = c->entries[i];
            if (!e.got.article)
                continue;
            const char* head = c->heads ? c->heads.get() + e.head_at : nullptr;
            visit_fetched(c->names.data() + e.name_at, e.got, head, job->fetch, visit, rec);
        }
        held.lock();
        job->chunks.pop_front();
        give_back(p, c);
        wake_worker(p);
    }
    // Every chunk visited and the directory read to its end: the last thread out has closed it.
    while (job->busy != 0 || job->holds_dir) {
        if (job->busy == 0)
            close_when_done(p, job, held);
        else
            wait_walk(p, held);
    }
    forget(p, job);
}

void pool_drop(pool_job* job)
{
    pool_state& p = pool();
    std::unique_lock<std::mutex> held(p.lock);
    job->dropped = true;
    while (job->busy != 0)
        wait_walk(p, held);
    for (chunk* c : job->chunks) {
        close_unvisited(c);
        give_back(p, c);
    }
    job->chunks.clear();
    if (job->holds_dir) {
        dir_close(job->dir);
        job->dir = nullptr;
        job->holds_dir = false;
        --p.open_dirs;
    }
    forget(p, job);
}
