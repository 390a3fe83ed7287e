// The chunks, the store and the board (see chunks.h for what each part may change).
#include "engine/pool/chunks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <utility>

#include "engine/batch_fetch.h"
#include "engine/check.h"
#include "engine/fetch.h"
#include "engine/pool/sleep.h"
#include "io/report.h"

// --- chunks and the store -----------------------------------------------------------------------

void chunk_place(chunk& c, bool from_store, std::size_t entries, std::size_t name_bytes,
                 chunk_room& at)
{
    c.from_store = from_store;
    c.room = entries;
    c.name_room = name_bytes;
    c.entries = reinterpret_cast<chunk_entry*>(at.entries);
    c.facts = reinterpret_cast<entry_facts*>(at.entries + entries * sizeof(chunk_entry));
    c.names = at.names;
    c.texts = at.texts;
    c.links = at.links;
    at.entries += entries * entry_bytes;
    at.names += name_bytes + longest_name;
    at.texts += entries * made_keep;
    at.links += entries;
}

void chunk_start(chunk* c, pool_job* job)
{
    protocol_check(c->state.load() == chunk_state::idle);
    c->job = job;
    c->fetch = job->list_fetch;
    bool coded = c->from_store && c->fetch == walk_fetch::names && !job->prepare;
    // The texts' room lies in one block for all chunks: as bytes, it may hold 32-bit codes.
    c->codes = coded ? reinterpret_cast<std::uint32_t*>(c->texts) : nullptr;
    c->coded = 0;
    c->count = 0;
    c->names_used = 0;
    c->calls = 0;
    c->next_entry.store(0, std::memory_order_relaxed);
    c->next_chunk.store(nullptr, std::memory_order_relaxed);
    c->state.store(chunk_state::listing, std::memory_order_relaxed);
}

chunk* store_take(pool_state& p, pool_job* job)
{
    bool walked = job->index == p.visiting.load();
    chunk_store& store = p.store;
    std::lock_guard<threads_spin_lock> held(store.lock);
    // Rule: a job other than the one walked leaves an eighth of the chunks to it, so that the
    // walk always goes on.
    if (store.idle_count == 0 || store.out >= store_limit(job, walked))
        return nullptr;
    chunk* c = store.idle[--store.idle_count];
    ++store.out;
    store.idle_seen.store(store.idle_count, std::memory_order_relaxed);
    store.out_seen.store(store.out, std::memory_order_relaxed);
    chunk_start(c, job);
    return c;
}

void chunk_give_back(pool_state& p, chunk* c)
{
    [[maybe_unused]] chunk_state state = c->state.load(std::memory_order_relaxed);
    protocol_check(state == chunk_state::fetched ||
                   (state == chunk_state::listing && c->count == 0 && c->coded == 0));
    c->state.store(chunk_state::idle, std::memory_order_relaxed);
    if (!c->from_store)
        return;
    {
        std::lock_guard<threads_spin_lock> held(p.store.lock);
        p.store.idle[p.store.idle_count++] = c;
        --p.store.out;
        p.store.idle_seen.store(p.store.idle_count, std::memory_order_relaxed);
        p.store.out_seen.store(p.store.out, std::memory_order_relaxed);
    }
    // A listing paused for want of a chunk may go on, or a job waiting for room be claimed.
    if (p.paused_jobs.load() > 0)
        workers_notify(p);
    else
        workers_kick_for_jobs(p);
}

// --- the fetch ----------------------------------------------------------------------------------

dir_item entry_item(const chunk* c, std::size_t i)
{
    const chunk_entry& e = c->entries[i];
    dir_item item;
    item.name = c->names + e.name_at;
    item.kind = e.kind;
    item.has_info = e.has_info;
    if (e.has_info) {
        entry_facts facts = entry_facts_of(c, i);
        item.info.regular = true;
        item.info.size = facts.size;
        item.info.mtime = facts.mtime;
    }
    return item;
}

namespace {

// Lends the fetch in `got` the room for texts of entry i of `c`.
void entry_lend_text(chunk* c, std::size_t i, fetched_entry& got)
{
    made_lend(got.made.text, c->texts + i * made_keep, made_keep);
}

// Keeps what the fetch in `got` found out about entry i of `c` until its visit: the outcome, the
// facts, the file's names and what the prepare function made (its text is in the entry's room
// already), and closes the handle, which stays with the thread that fetched it.
void entry_settle(chunk* c, std::size_t i, fetched_entry& got)
{
    chunk_entry& e = c->entries[i];
    fetch_close(got);
    const file_info& info = got.info;
    if (info.links > 1 || info.via_link) {
        e.names = entry_names::kept;
        c->links[i] = entry_link{info.id.device, info.id.node, info.links, info.via_link};
    } else {
        e.names = info.links == 1 ? entry_names::one : entry_names::unknown;
    }
    if (!got.article)
        e.outcome = entry_outcome::none;
    else if (got.stat_error != 0)
        e.outcome = entry_outcome::stat_failed;
    else if (got.step == made_step::again)
        e.outcome = entry_outcome::again;
    else
        e.outcome = entry_outcome::article;
    e.text_size = static_cast<std::uint8_t>(got.step == made_step::ready ? got.made.text.size : 0);
    entry_facts facts{};
    facts.size = got.info.size;
    facts.mtime = got.info.mtime;
    facts.error = e.outcome == entry_outcome::stat_failed ? got.stat_error : got.made.error;
    // A code beyond what the entry holds is made again by the walker, which keeps it whole.
    if (got.made.code < INT16_MIN || got.made.code > INT16_MAX) {
        if (e.outcome == entry_outcome::article)
            e.outcome = entry_outcome::again;
    } else {
        facts.made_code = static_cast<std::int16_t>(got.made.code);
    }
    e.has_facts = facts.size != 0 || facts.mtime != 0 || facts.error != 0 || facts.made_code != 0;
    if (e.has_facts)
        c->facts[i] = facts;
}

} // namespace

void room_drop_handles(fetch_room& room, std::uint64_t done)
{
    for (std::size_t k = 0; k < room_handles; ++k)
        if (room.handles[k] && room.handle_jobs[k] < done) {
            dir_close(room.handles[k]);
            room.handles[k] = nullptr;
        }
}

dir_stream* room_dir(fetch_room& room, const pool_job* job, dir_access& access)
{
    access = dir_access::open;
    if (room.listing == job && job->dir)
        return job->dir;
    std::size_t at = 0;
    while (at < room_handles && !(room.handles[at] && room.handle_jobs[at] == job->index))
        ++at;
    if (at == room_handles) {
        dir_stream* dir = dir_open_files(job->path);
        if (!dir) {
            access = lacks_resource(errno) ? dir_access::lacking : dir_access::gone;
            return nullptr;
        }
        file_id id;
        if (job->has_id && dir_identity(dir, id) && !(id == job->dir_id)) {
            dir_close(dir);
            access = dir_access::gone;
            return nullptr;
        }
        // The one used longest ago makes room.
        at = room_handles - 1;
        dir_close(room.handles[at]);
        room.handles[at] = dir;
        room.handle_jobs[at] = job->index;
    }
    for (; at > 0; --at) {
        std::swap(room.handles[at], room.handles[at - 1]);
        std::swap(room.handle_jobs[at], room.handle_jobs[at - 1]);
    }
    return room.handles[0];
}

namespace {

// Fetches entry i of `c` on its own in `dir`, running the job's prepare function on it; or, with
// no directory to fetch in, settles it as `access` says.
void entry_fetch(fetch_room& room, chunk* c, std::size_t i, dir_stream* dir, dir_access access)
{
    pool_job* job = c->job;
    if (!dir) {
        c->entries[i].outcome =
            access == dir_access::gone ? entry_outcome::none : entry_outcome::again;
        return;
    }
    fetched_entry& got = room.one;
    entry_lend_text(c, i, got);
    fetch_entry(dir, entry_item(c, i), c->fetch, job->prepare, room.head, got);
    entry_settle(c, i, got);
}

// A run of heads fetched together: the room it is fetched in, its chunk, and the index in it of
// its first entry.
struct run_at {
    fetch_room* room;
    chunk* c;
    std::size_t at;
};

// Keeps entry k of the run, its head fetched, as entry_fetch keeps one fetched on its own.
void run_settle(run_at& run, std::size_t k, fetched_entry& got, const char* head)
{
    std::size_t i = run.at + k;
    entry_lend_text(run.c, i, got);
    fetch_finish(run.room->items[k].name, walk_fetch::head, run.c->job->prepare, head, got);
    entry_settle(run.c, i, got);
}

// Fetches the heads of entries [at, at + count) of `c` as a run, their reads in flight together,
// running the job's prepare function on each. Returns how many it fetched: all of them, or none
// where the host cannot fetch this way or too few files may be open, and then the caller fetches
// them on their own.
std::size_t run_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t at, std::size_t count,
                      dir_stream* dir)
{
    int max_open = p.run_open.load(std::memory_order_relaxed);
    if (!dir || max_open < 2)
        return 0; // one head at a time gains nothing over the fetch entry by entry
    for (std::size_t k = 0; k < count; ++k) {
        if (c->entries[at + k].has_info)
            return 0; // the listing's facts are used as they are, entry by entry
        room.items[k] = entry_item(c, at + k);
    }
    run_at run{&room, c, at};
    return batch_fetch_all(dir, room.items, count, max_open, room.heads, room.got, room.memo,
                           run_settle, run);
}

} // namespace

fetched_count chunk_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t run)
{
    bool runs = run > 1 && c->fetch == walk_fetch::head;
    std::size_t take = runs ? batch_run_entries(room.memo, run) : 1;
    fetched_count done;
    dir_access access;
    dir_stream* dir = room_dir(room, c->job, access);
    for (;;) {
        std::size_t i = c->next_entry.fetch_add(take, std::memory_order_relaxed);
        if (i >= c->count)
            break;
        std::size_t count = std::min(take, c->count - i);
        if (i + count == c->count)
            done.took_last = true;
        std::size_t k = runs ? run_fetch(p, room, c, i, count, dir) : 0;
        for (; k < count; ++k)
            entry_fetch(room, c, i + k, dir, access);
        done.entries += count;
        room_count_fetched(room, count);
    }
    return done;
}

namespace {

// A thread is done with the shared chunk `c`: it fetched `fetched` of its entries and drops
// `claims` claims (its own, and the board's if it took the chunk off the board). The last claim
// on the chunk hands it to the walker. After this the thread touches the chunk no more.
void chunk_leave(pool_state& p, chunk* c, std::size_t fetched, std::uint32_t claims)
{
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

} // namespace

// --- the board ----------------------------------------------------------------------------------

void board_post(pool_state& p, chunk* c)
{
    {
        std::lock_guard<threads_spin_lock> held(p.board.lock);
        protocol_check(p.board.count < store_chunks + pool_window);
        p.board.chunks[p.board.count++] = c;
        p.board.count_seen.store(p.board.count, std::memory_order_relaxed);
    }
    workers_notify(p);
}

namespace {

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
    board.count_seen.store(board.count, std::memory_order_relaxed);
    return true;
}

} // namespace

bool board_help(pool_state& p, fetch_room& room, std::size_t run, bool earliest)
{
    chunk* c = nullptr;
    chunk* done[store_chunks + pool_window];
    std::size_t done_count = 0;
    {
        std::lock_guard<threads_spin_lock> held(p.board.lock);
        std::size_t kept = 0;
        int fewest = INT_MAX;
        for (std::size_t i = 0; i < p.board.count; ++i) {
            chunk* on = p.board.chunks[i];
            if (on->next_entry.load(std::memory_order_relaxed) >= on->count) {
                done[done_count++] = on; // the board's claim passes to this thread
                continue;
            }
            int fetchers = on->job->fetchers.load(std::memory_order_relaxed);
            if (fetchers < fewest && !(earliest && c)) {
                fewest = fetchers;
                c = on;
            }
            p.board.chunks[kept++] = on;
        }
        p.board.count = kept;
        p.board.count_seen.store(kept, std::memory_order_relaxed);
        // Claimed before the lock goes, so that it stays the same chunk while this thread works
        // in it.
        if (c) {
            c->unsettled.fetch_add(1);
            c->job->fetchers.fetch_add(1, std::memory_order_relaxed);
        }
    }
    for (std::size_t i = 0; i < done_count; ++i)
        chunk_leave(p, done[i], 0, 1);
    if (!c)
        return done_count > 0;
    pool_job* job = c->job;
    fetched_count fetched = chunk_fetch(p, room, c, run);
    job->fetchers.fetch_sub(1, std::memory_order_relaxed);
    // The thread that took the last entries takes the chunk off the board, unless a look at the
    // board has found it without entries first.
    bool off = false;
    if (fetched.took_last) {
        std::lock_guard<threads_spin_lock> held(p.board.lock);
        off = board_remove(p.board, c);
    }
    chunk_leave(p, c, fetched.entries, off ? 2 : 1);
    return true;
}
