// The pool's chunks, with the store that lends them and the board where the large ones are
// shared: a chunk's room, its start and its return, the fetch of its entries on any thread, and
// the board. These change a chunk's state and entries, the store's lists and counts (under its
// lock), the board's list (under its lock), a job's `fetchers`, and the fetching thread's own
// room; nothing of a job's listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dir.h"
#include "engine/pool/records.h"

// Where the next chunk's room lies in the store's blocks: its entries, their names, their texts
// and their links.
struct chunk_room {
    char* entries;
    char* names;
    char* texts;
    entry_link* links;
};

// Gives chunk `c` its room at `at`, for `entries` entries and `name_bytes` bytes of names (and
// longest_name more), and moves `at` on past it.
void chunk_place(chunk& c, bool from_store, std::size_t entries, std::size_t name_bytes,
                 chunk_room& at);

// Readies the idle chunk `c` for the listing of `job`'s next entries: its room, with the facts
// after the entries; and a chunk of the store in a walk for names alone is a coded one, its codes
// where a walk that makes texts has them.
void chunk_start(chunk* c, pool_job* job);

// The chunks of the store that a job may have out at most: the store, or its part for walks that
// make texts; and the most it may have out when it is not the job walked.
inline int store_limit(const pool_job* job, bool walked)
{
    int limit = job->prepare ? store_chunks_with_texts : store_chunks;
    return walked ? limit : limit - limit / 8;
}

// A chunk of the store for `job`'s next entries, or null when none may be had now.
chunk* store_take(pool_state& p, pool_job* job);

// Whether store_take would likely give `job` `chunks` chunks now: a look without the lock;
// with `walked` false, as if it were not the job walked.
inline bool store_has_room(pool_state& p, const pool_job* job, int chunks = 1, bool walked = true)
{
    walked = walked && job->index == p.visiting.load();
    return p.store.idle_seen.load(std::memory_order_relaxed) >= chunks &&
           p.store.out_seen.load(std::memory_order_relaxed) + chunks <= store_limit(job, walked);
}

// From the walker, once it has visited `c` and knows what follows it, or from a listing that
// listed nothing into `c`: the chunk goes back to the store, or to its slot.
void chunk_give_back(pool_state& p, chunk* c);

// The facts of entry i of `c`: all 0 where none were written.
inline entry_facts entry_facts_of(const chunk* c, std::size_t i)
{
    return c->entries[i].has_facts ? c->facts[i] : entry_facts{};
}

dir_item entry_item(const chunk* c, std::size_t i);

// How a thread may reach the files of a job's directory.
enum class dir_access : unsigned char {
    open,    // through the directory the listing reads
    gone,    // the directory at its path is no longer that one, or is no more: its entries are
             // passed over, as entries that vanish are
    lacking, // no room to open it now: its entries are made again by the walker
};

// Closes the directory handles of `room` for jobs before `done` (all of them for UINT64_MAX).
void room_drop_handles(fetch_room& room, std::uint64_t done = UINT64_MAX);

// The directory of `job` for this thread's fetches: the listing's own stream when this thread
// holds the listing, or else a handle of its own, opened once for the job in its own table of
// files and checked to be the directory the listing reads. Null, with `access` saying why, when
// there is none.
dir_stream* room_dir(fetch_room& room, const pool_job* job, dir_access& access);

// Counts `entries` more fetched by the room's thread, for the gauge.
inline void room_count_fetched(fetch_room& room, std::size_t entries)
{
    room.fetched.store(room.fetched.load(std::memory_order_relaxed) + entries,
                       std::memory_order_relaxed);
}

// What a thread did in a chunk.
struct fetched_count {
    std::size_t entries = 0; // entries it fetched
    bool took_last = false;  // among them the chunk's last
};

// Takes entries of `c` until none is left, fetching each and running the job's prepare function
// on it. Heads are taken `run` at a time where they are in memory, and where they are not as many
// as the thread's measure of the disk asks for (batch_run_entries), their reads in flight while it
// works through them (the walker takes one at a time, so that it is never held long away from
// the entries it waits for). The caller holds a
// claim on the chunk, or holds its listing with the chunk not yet handed over.
fetched_count chunk_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t run);

// Puts the shared chunk `c`, which holds the board's claim, on the board, for the helpers. Once
// it is on the board, the chunk may be fetched and given back at any moment: it is not touched
// again.
void board_post(pool_state& p, chunk* c);

// Fetches entries of a chunk on the board that has some left, taking chunks with none left off
// the board on the way: of those of the job with the fewest threads fetching in it, the earliest.
// So the helpers spread over the directories in flight rather than crowd into one: where the
// names are not yet known to the kernel, a lookup takes the directory's own lock twice, and many
// threads looking up names in one directory of a cold spool take longer than a few, where spread
// over the directories they take less. The walker, `earliest`, takes the earliest chunk:
// the one it waits for, or the next. Returns false when it found nothing to do.
bool board_help(pool_state& p, fetch_room& room, std::size_t run, bool earliest = false);
