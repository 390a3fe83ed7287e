// The pool's records: the constants, states and records that several of its parts share (the
// map of the parts, their states and the counters is in engine/pool.cpp). Only declarations and
// one look-up: whose field is whose is said at each field, and each part's file changes only
// what its opening says.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/batch_fetch.h"
#include "engine/dir.h"
#include "engine/entry.h"
#include "engine/fetch.h"
#include "engine/pool/gauge.h"
#include "engine/pool/window.h"
#include "engine/threads.h"
#include "io/alloc.h"

// Entries of a store chunk, and the bytes of their names: it takes no more once either is full
// (an article's name is a number, of some eight bytes with its NUL).
constexpr std::size_t chunk_entries = 128;
constexpr std::size_t chunk_name_bytes = 1024;
// In a walk for names alone, a store chunk keeps the articles whose names are numbers written
// the plain way as those numbers, 4 bytes each, in its room for texts, which no such walk makes:
// four times as many as their entries and names took of the same memory. So the listings of the
// largest directories, each on one thread, run that much further ahead of the walker, which
// otherwise waits for them most of a walk whose largest group is many times what the store
// holds. The chunk's other entries (a name of another form, a directory) keep their entries and
// names, in order among the numbers.
constexpr std::size_t coded_chunk_codes = 1536;
// A code with this bit set stands for the chunk's entry of that index (below the bit).
constexpr std::uint32_t code_entry = std::uint32_t{1} << 31;
// A slot's own chunk takes fewer: enough for the small directories that most groups are, few
// enough that the window's own chunks cost little memory.
constexpr std::size_t own_chunk_entries = 32;
constexpr std::size_t own_chunk_name_bytes = 256;
// The longest name an entry can have, in bytes with its NUL, on any host (255 UTF-16 units in
// UTF-8 on Windows). A chunk takes another entry only while this much room for names is left.
constexpr std::size_t longest_name = 1024;
// Heads a worker fetches as one run where they are in memory: few enough that a run keeps no
// other thread waiting long. Where they are not, a run takes as many as the worker's own measure
// of the disk asks for (batch_run_entries), its reads in flight while it works through the run.
constexpr std::size_t run_entries = 8;
// Chunks in the store: how far ahead of the walker the directories are listed and fetched. The
// walker visits in order, and one large directory is listed by one thread, so it is the depth
// of this that lets every thread find work while the walker is at one directory: the lister of
// each later directory lists it early and the others fetch. A walk that makes texts takes fewer,
// each entry holding its text, so that the memory of every walk stays within a few MiB (the
// chunks' memory is reserved as one block, and only what a walk uses is ever touched). Jobs
// other than the one walked leave an eighth of them to it, so that the job walked can always go
// on.
constexpr int store_chunks = 512;
constexpr int store_chunks_with_texts = 160;
// The room a chunk lends each entry for what a prepare function makes: a history line's text up
// to the group's name, with an identifier of up to 80 bytes, where most real ones are shorter.
// A longer text is made again by the walker when it visits the entry, so that what the chunks
// hold stays bounded whatever the articles are.
constexpr std::size_t made_keep = 96;
// Directories a thread keeps open to fetch in: a few, as the chunks on the board come from the
// jobs in flight in turn, and each open of one costs a lookup and a look at what it is.
constexpr std::size_t room_handles = 16;
// The size of a line of cache, to keep what one thread writes off the lines that others read.
constexpr std::size_t cache_line = 64;
// The layout of claim_word (see the opening comment).
constexpr int claim_shift = 24;
constexpr std::uint64_t open_mask = (std::uint64_t{1} << claim_shift) - 1;

// A directory to walk (see engine/pool.h), defined below.
struct pool_job;

enum class job_state : unsigned char { free, posted, listing, paused, listed };
enum class chunk_state : unsigned char { idle, listing, fetching, fetched };

// What became of an entry's fetch.
enum class entry_outcome : unsigned char {
    none,        // no article (a directory, a FIFO, a vanished entry): not visited
    article,     // an article, with its facts and what the prepare function made
    stat_failed, // the stat failed for want of a resource: reported, not visited
    again,       // an article the walker fetches and makes again (its prepare lacked room)
};

// What a chunk knows of an article's names.
enum class entry_names : unsigned char {
    unknown, // the host did not say how many names the file has
    one,     // a file of one name, not reached through a symlink
    kept,    // a file of more than one name, or a symlink to a file: its identity, its names and
             // the symlink are in the chunk's room for links (entry_link)
};

// What a chunk keeps of one entry from its listing to its visit: little, so that the chunks in
// flight hold many entries in little memory. The fetch itself runs in the fetching thread's own
// room; its local time is worked out again by the walker (a look in the day cache), and its made
// text lies in the chunk's room for texts. Its facts lie after the chunk's entries
// (entry_facts), written only where one of them is not 0.
struct chunk_entry {
    std::uint16_t name_at; // offset of the name in chunk::names
    dir_kind kind;
    bool has_info; // the facts hold what the listing gave, until the fetch
    entry_outcome outcome;
    std::uint8_t text_size; // bytes of the made text, in the entry's room for texts
    bool has_facts;         // the entry's facts were written; otherwise they are all 0
    entry_names names;
};

// The facts of an entry, beside its chunk_entry.
struct entry_facts {
    std::uint64_t size;
    std::int64_t mtime;
    int error;              // the errno of a stat that failed, or of what the prepare function
                            // found (made.error)
    std::int16_t made_code; // what the prepare function made (made.code)
};

// Which file an entry of entry_names::kept is, in the chunk's room for links: written only for
// those, so that a walk of files of one name never touches that room. The visitor of a walk that
// counts the disk tells the links of one file apart by it, without a prepare function.
struct entry_link {
    std::uint64_t device; // the file's file_id
    std::uint64_t node;
    std::uint32_t links;
    bool via_link;
};

// Chunks hold their entries with nothing to build or destroy: 128 with their facts in a page, or
// 512 without.
constexpr std::size_t entry_bytes = sizeof(chunk_entry) + sizeof(entry_facts);
static_assert(std::is_trivial_v<chunk_entry> && sizeof(chunk_entry) == 8);
static_assert(std::is_trivial_v<entry_facts> && sizeof(entry_facts) == 24);
static_assert(std::is_trivial_v<entry_link> && sizeof(entry_link) == 24);
static_assert(own_chunk_entries * sizeof(chunk_entry) % alignof(entry_facts) == 0 &&
              chunk_entries * sizeof(chunk_entry) % alignof(entry_facts) == 0);
static_assert(made_keep <= UINT8_MAX);
static_assert(coded_chunk_codes * sizeof(std::uint32_t) <= chunk_entries * made_keep);
static_assert(chunk_entries * made_keep <= UINT16_MAX);

struct chunk {
    // Fixed once allocated.
    bool from_store = false;
    std::size_t room = 0;           // entries it takes with their facts
    std::size_t name_room = 0;      // bytes of names it takes, longest_name beyond its fill mark
    chunk_entry* entries = nullptr; // room for `room` of them
    entry_facts* facts = nullptr;   // after `room` entries, for `room` of them
    char* names = nullptr;
    char* texts = nullptr; // made_keep bytes for each of `room` entries, touched only by a walk
                           // that makes texts, or by the codes of a coded chunk
    entry_link* links = nullptr; // one for each of `room` entries, touched only for those of
                                 // entry_names::kept
    // The listing thread's while it lists; fixed once the chunk is handed over.
    pool_job* job = nullptr;
    walk_fetch fetch = walk_fetch::stat; // what its entries fetch: the job's list_fetch
    std::size_t count = 0;               // entries, each fetched
    // A coded chunk's (see coded_chunk_codes), at texts, or null: what it listed, in order, each
    // an article's number or code_entry and the index of an entry.
    std::uint32_t* codes = nullptr;
    std::size_t coded = 0;
    std::size_t names_used = 0;
    std::size_t calls = 0; // entries whose fetch makes a system call
    // Entry i: the listing thread's while it lists, then the fetcher's that took i, then the
    // walker's once the chunk is fetched.
    std::atomic<chunk_state> state{chunk_state::idle};
    std::atomic<std::size_t> next_entry{0}; // the next entry to take for fetching
    std::atomic<std::uint32_t> unsettled{0};
    std::atomic<chunk*> next_chunk{nullptr}; // the job's chunk after this one: set by the listing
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

struct pool_job {
    // The walker's while the slot is free; fixed while the job is posted.
    std::uint64_t index = 0;
    std::string path;
    walk_fetch fetch = walk_fetch::stat;
    article_prepare prepare = nullptr;
    std::atomic<job_state> state{job_state::free};
    // A request of the walker's, not a state: list no further.
    std::atomic<bool> dropped{false};
    // The listing's, held by the thread that set `listing`; list_error and walk_alone are read by
    // the walker once the job is listed, dir_id by a fetcher once a chunk is on the board.
    dir_stream* dir = nullptr;  // the stream the listing reads, in its thread's table of files
    std::uint64_t position = 0; // where a paused listing goes on, when `dir` was closed
    file_id dir_id;             // which directory the listing reads, once has_id
    bool has_id = false;
    chunk* last_chunk = nullptr;
    bool ended = false;      // the directory is read to its end, failed or the job was dropped
    int list_error = 0;      // the errno of an open or read of the directory that failed
    bool walk_alone = false; // the directory could not be opened for want of a resource: the
                             // walker walks it on its own thread, as a walk on one thread would
    // What its entries fetch: `fetch`, or what fetch_for_directory makes of it at the first
    // regular file, set before that one is listed.
    walk_fetch list_fetch = walk_fetch::stat;
    bool seen_regular = false;
    std::atomic<chunk*> first_chunk{nullptr}; // set by the listing
    // Threads fetching from the board in the job's chunks now.
    std::atomic<int> fetchers{0};
    chunk own;
};

struct chunk_store {
    // The chunks and their room, each one block, allocated by the walker between walks.
    chunk* all = nullptr;
    char* entry_room = nullptr;
    char* name_room = nullptr;
    char* text_room = nullptr;
    entry_link* link_room = nullptr;
    threads_spin_lock lock;
    chunk* idle[store_chunks]; // under the lock
    int idle_count = 0;        // under the lock
    int out = 0;               // chunks taken and not given back, under the lock
    // The same two, written under the lock, for a look without it that may be out of date.
    std::atomic<int> idle_seen{0};
    std::atomic<int> out_seen{0};
};

struct help_board {
    threads_spin_lock lock;
    // Under the lock, oldest first. Each chunk on it holds the board's claim on it.
    chunk* chunks[store_chunks + pool_window];
    std::size_t count = 0;
    std::atomic<std::size_t> count_seen{0}; // `count`, written under the lock, for a look
                                            // without it that may be out of date
};

// What one thread fetches with: the head of an entry fetched on its own, and the room for a run
// of heads. One for each worker and one for the walker, kept by the pool.
struct fetch_room {
    char head[head_bytes];
    fetched_entry one; // an entry fetched on its own
    dir_item items[batch_depth];
    fetched_entry got[batch_depth];
    char heads[batch_slots * head_bytes];
    batch_memo memo;     // what this thread's runs found of the heads, and how far ahead it reads
    fetched_entry again; // the walker's: an entry it fetches and makes again
    // The directories this thread fetches in, opened in its own table of files, each for one job
    // (its index), the one used last first; and the job whose listing it holds now, whose stream
    // it uses for that directory.
    dir_stream* handles[room_handles] = {};
    std::uint64_t handle_jobs[room_handles] = {};
    const pool_job* listing = nullptr;
    // Entries fetched here so far (with the numbers of coded chunks listed here): written by this
    // thread alone, read by the gauge.
    std::atomic<std::uint64_t> fetched{0};
};

struct pool_state;

struct worker_rec {
    pool_state* pool = nullptr;
    alloc_ptr<fetch_room> room;
    threads_handle* thread = nullptr;
    int index = 0; // among the workers: it works while this is below the pool's `working`
};

struct pool_state {
    // The walker's, between walks.
    int wanted = -1;               // workers asked for; -1: as many as the CPUs
    int started_for = -1;          // the count of workers last aimed at, whether or not all started
    worker_rec* workers = nullptr; // `worker_room` of them
    int worker_room = 0;
    int running = 0;  // workers started, the first ones of `workers`
    int to_start = 0; // workers that may yet be started, after `running`
    alloc_ptr<fetch_room> walker_room;
    // Set between walks from the files the process may still open; read by the workers.
    std::atomic<int> dir_limit{1}; // directories open at once
    std::atomic<int> run_open{0};  // files a worker may hold for a run of heads
    bool allocated = false;        // the slots, the store and the walker's room
    // The window of jobs.
    pool_job* slots[pool_window] = {};
    // Each of what follows has a line of cache to itself, or shares it with what is written
    // together with it: the walker reads `paused_jobs` and `spinners` at every job, moves
    // `visiting` on and posts to `posted`, where the workers write `spinners` and `claim_word`
    // whenever they start and stop looking, and read `posted` at every claim. On one line, the
    // walker's loads missed in its cache at every job, on a spool of many small groups a good
    // part of its loop over the chunks.
    alignas(cache_line) std::atomic<std::uint64_t> posted{0}; // jobs posted: by the walker
    // The job the walker is at, and the jobs in their slots, posted or not yet: the walker's.
    alignas(cache_line) std::atomic<std::uint64_t> visiting{0};
    std::uint64_t filled = 0;
    alignas(cache_line) std::atomic<std::uint64_t> claim_word{0}; // jobs claimed, dirs open
    alignas(cache_line) chunk_store store;
    alignas(cache_line) help_board board;
    alignas(cache_line) sleep_place work;   // the workers sleep here
    alignas(cache_line) sleep_place walker; // the walker sleeps here
    // Workers looking for work a while before they sleep.
    alignas(cache_line) std::atomic<int> spinners{0};
    // Jobs paused for want of a chunk, or about to be resumed.
    alignas(cache_line) std::atomic<int> paused_jobs{0};
    std::atomic<bool> stopping{false};
    // Workers that work: those of a lower index. The others wait at `parked`. Set by the gauge.
    alignas(cache_line) std::atomic<int> working{INT_MAX};
    sleep_place parked;
    // The walker's, written at every chunk it visits: off the line of `working`, which every
    // worker reads whenever it looks for work. The gauge, and the entries visited since the
    // walker last looked at the clock for it.
    alignas(cache_line) gauge_state gauge;
    std::size_t unclocked = 0;
};

inline pool_job* job_slot(pool_state& p, std::uint64_t index)
{
    return p.slots[index % pool_window];
}
