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
//               faster (gauge_tick); the others wait, holding nothing.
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
//   claim_word        a claim: one job and one open  the listing that closes its    -
//                     directory; a resume: one open  stream: one open directory
//                     directory
//   paused_jobs       a listing that pauses          the thread that resumes it     none waits
//   spinners          a worker that starts looking   the same worker, when it       new work wakes
//                     for work before it sleeps      stops looking                  a sleeper
//   store.out         a listing that takes a chunk   the walker that gives it back  -
//                     (under the store's lock)       (under the lock)
//   sleep_place       see there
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
// The sections run from the smallest parts up, each using only what comes before it: the
// constants and records, sleep places, chunks and the store, the fetch, the board, jobs and their
// listing, workers, the walker, and last the pool's own calls.
#include "engine/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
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

// Entries of a store chunk, and the bytes of their names: it takes no more once either is full
// (an article's name is a number, of some eight bytes with its NUL).
constexpr std::size_t chunk_entries = 128;
constexpr std::size_t chunk_name_bytes = 1024;
// In a walk for names alone, a store chunk keeps the articles whose names are numbers written
// the plain way as those numbers, 4 bytes each, in its room for texts, which no such walk makes:
// four times as many as their entries and names took of the same memory. So the listings of the
// largest directories, each on one thread, run that much further ahead of the walker: on a spool
// of 5,000,000 articles whose largest group holds 747,000, the walker waited for listings for 600
// ms of a walk of 690 when a chunk kept 384 names. The chunk's other entries (a name of another
// form, a directory) keep their entries and names, in order among the numbers.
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
// A chunk with so many entries whose fetch makes a system call goes on the board for the
// helpers. One with fewer is fetched by the listing thread alone: a hand-over costs more than it
// would gain.
constexpr std::size_t share_entries = 16;
// Heads a worker fetches as one run, their reads in flight together: with every worker at it,
// enough to keep a cold disk busy, and few enough that a run on a warm one keeps no other thread
// waiting long and the heads' room stays small.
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
// Files kept back from a walk: a directory and an article for a walk of another directory nested
// in it, or for the walker's own fetch of an entry made again, and what the host's time-zone
// conversion or the C runtime may open meanwhile.
constexpr int open_reserve = 4;
// Directories that may be open beyond one for each worker: a directory stays open after its
// listing until its last entries are fetched, and these let the next jobs be claimed meanwhile.
constexpr int extra_directories = 4;
// The room a chunk lends each entry for what a prepare function makes: a history line's text up
// to the group's name, with an identifier of up to 80 bytes, where most real ones are shorter.
// A longer text is made again by the walker when it visits the entry, so that what the chunks
// hold stays bounded whatever the articles are.
constexpr std::size_t made_keep = 96;
// What the walker may need for itself beyond what a walk on one thread needs: the pointer lines
// read ahead, the paths of the jobs in the window, reports, texts it makes again.
constexpr std::size_t walker_headroom = 1024 * 1024;
// How long a thread with nothing to do looks for more before it sleeps. A sleep and the wake-up
// that ends it cost more than a large directory's lister takes to hand the next chunk over
// (some 60 microseconds for 128 entries), so a worker looks for longer than that, and so the
// workers stay awake while the work flows; the walker waits for entries already being fetched.
constexpr std::chrono::microseconds worker_spin{150};
constexpr std::chrono::microseconds walker_spin{50};
// Jobs the walker fills in their slots before it posts them together: a post writes a line that
// every worker looking for work reads, and sends each of them to claim; on a spool of many small
// directories, a post of each job alone cost the walker more than the rest of its work for it on
// 15 CPUs. It posts at once when fewer jobs than this are posted ahead of the one it walks, and
// whenever it waits.
constexpr std::uint64_t post_batch = 8;
// The gauge (see gauge_tick): the span over which the walk's rate of fetching is measured, the
// windows a walk runs at full strength before the first trial of fewer workers, and how much
// faster a trial must fetch than the windows around it to be kept; and the visits between two
// looks at the clock.
constexpr std::chrono::milliseconds gauge_window{16};
constexpr int gauge_first_trial = 16;
constexpr double gauge_gain = 1.10;
constexpr std::size_t gauge_clock_entries = 64;
// Directories a thread keeps open to fetch in: a few, as the chunks on the board come from the
// jobs in flight in turn, and each open of one costs a lookup and a look at what it is.
constexpr std::size_t room_handles = 16;
// The size of a line of cache, to keep what one thread writes off the lines that others read.
constexpr std::size_t cache_line = 64;
// The layout of claim_word (see the opening comment).
constexpr int claim_shift = 24;
constexpr std::uint64_t open_mask = (std::uint64_t{1} << claim_shift) - 1;

enum class job_state : unsigned char { free, posted, listing, paused, listed };
enum class chunk_state : unsigned char { idle, listing, fetching, fetched };

// What became of an entry's fetch.
enum class entry_outcome : unsigned char {
    none,        // no article (a directory, a FIFO, a vanished entry): not visited
    article,     // an article, with its facts and what the prepare function made
    stat_failed, // the stat failed for want of a resource: reported, not visited
    again,       // an article the walker fetches and makes again (its prepare lacked room)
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
};

// The facts of an entry, beside its chunk_entry.
struct entry_facts {
    std::uint64_t size;
    std::int64_t mtime;
    int error;              // the errno of a stat that failed, or of what the prepare function
                            // found (made.error)
    std::int16_t made_code; // what the prepare function made (made.code)
};

// Chunks hold their entries with nothing to build or destroy: 128 with their facts in a page, or
// 512 without.
constexpr std::size_t entry_bytes = sizeof(chunk_entry) + sizeof(entry_facts);
static_assert(std::is_trivial_v<chunk_entry> && sizeof(chunk_entry) == 8);
static_assert(std::is_trivial_v<entry_facts> && sizeof(entry_facts) == 24);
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

namespace {

struct chunk_store {
    // The chunks and their room, each one block, allocated by the walker between walks.
    chunk* all = nullptr;
    char* entry_room = nullptr;
    char* name_room = nullptr;
    char* text_room = nullptr;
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
    dir_item items[run_entries];
    fetched_entry got[run_entries];
    char heads[run_entries * head_bytes];
    batch_memo memo;     // what this thread's runs found of the heads in memory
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

// What the gauge keeps for one phase of a walk (gauge_phase_of), and judges its trials by.
struct gauge_phase {
    int kept = 0;    // the workers that work in this phase, outside a trial
    int judging = 0; // the count tried in the window before, which the window under way judges
    double rate_before = 0; // entries a second in the last window with `kept` workers
    double trial_rate = 0;
    int next_trial = 0; // the window at which the next trial starts
    int wait = 1;       // windows between trials, doubled by each one not kept
    bool fewer_next = true;
};

// The walker's measure of how fast the walk fetches, and its trials of another count of
// workers (gauge_tick).
struct fetch_gauge {
    std::chrono::steady_clock::time_point window_start;
    std::uint64_t fetched_at_start = 0;
    int windows = 0;           // windows ended in this walk
    std::size_t unclocked = 0; // entries visited since the clock was last read
    int phase = 0;             // the phase the window under way started in
    int trial = 0;             // the workers that work in the window under way, when it is a trial
    gauge_phase phases[2];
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
    // walker's loads missed in its cache at every job: on 15 CPUs, on a spool of many small
    // groups, a sixth of what its loop over the chunks took.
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
    // worker reads whenever it looks for work.
    alignas(cache_line) fetch_gauge gauge;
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

// Looks for a while whether `place` changes from `seen`, giving the CPU to any thread ready to
// run meanwhile; returns whether it changed.
bool place_spin(sleep_place& place, std::uint32_t seen, std::chrono::microseconds budget)
{
    auto until = std::chrono::steady_clock::now() + budget;
    for (unsigned turn = 0;; ++turn) {
        if (place.changes.load() != seen)
            return true;
        if (turn % 64 == 63 && std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
}

// New work for the workers: a chunk on the board, a job posted or one that may now be claimed
// or resumed. A worker that is looking will find it; only when none is looking is one sleeping
// worker woken, and that one wakes the next if it finds more than it can do alone
// (workers_found_work). So the workers wake one at a time as the work grows, never a crowd
// for a chunk that one of them fetches before the others are up.
void workers_notify(pool_state& p)
{
    p.work.changes.fetch_add(1);
    // `sleepers` first: it changes seldom and stays in the caller's cache, where `spinners`,
    // written by every worker that starts or stops looking, is read only when someone sleeps.
    if (p.work.sleepers.load() > 0 && p.spinners.load() == 0)
        threads_wake(p.work.changes, 1);
}

// Workers for the jobs posted and not yet claimed.
void workers_kick_for_jobs(pool_state& p)
{
    std::uint64_t claimed = p.claim_word.load() >> claim_shift;
    if (p.posted.load() > claimed)
        workers_notify(p);
}

// From the walker: posts the jobs filled and not yet posted, when post_batch of them are waiting,
// when fewer than that are posted ahead of the job walked, or `now`.
void jobs_post(pool_state& p, bool now)
{
    std::uint64_t posted = p.posted.load(std::memory_order_relaxed);
    if (p.filled == posted)
        return;
    if (!now && p.filled - posted < post_batch &&
        posted >= p.visiting.load(std::memory_order_relaxed) + post_batch)
        return;
    p.posted.store(p.filled); // publishes the slots
    workers_notify(p);
}

// --- chunks and the store -----------------------------------------------------------------------

// Where the next chunk's room lies in the store's blocks: its entries, their names and their
// texts.
struct chunk_room {
    char* entries;
    char* names;
    char* texts;
};

// Gives chunk `c` its room at `at`, for `entries` entries and `name_bytes` bytes of names (and
// longest_name more), and moves `at` on past it.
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
    at.entries += entries * entry_bytes;
    at.names += name_bytes + longest_name;
    at.texts += entries * made_keep;
}

// Readies the idle chunk `c` for the listing of `job`'s next entries: its room, with the facts
// after the entries; and a chunk of the store in a walk for names alone is a coded one, its codes
// where a walk that makes texts has them.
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

// The chunks of the store that a job may have out at most: the store, or its part for walks that
// make texts; and the most it may have out when it is not the job walked.
int store_limit(const pool_job* job, bool walked)
{
    int limit = job->prepare ? store_chunks_with_texts : store_chunks;
    return walked ? limit : limit - limit / 8;
}

// A chunk of the store for `job`'s next entries, or null when none may be had now.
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

// Whether store_take would likely give `job` `chunks` chunks now: a look without the lock;
// with `walked` false, as if it were not the job walked.
bool store_has_room(pool_state& p, const pool_job* job, int chunks = 1, bool walked = true)
{
    walked = walked && job->index == p.visiting.load();
    return p.store.idle_seen.load(std::memory_order_relaxed) >= chunks &&
           p.store.out_seen.load(std::memory_order_relaxed) + chunks <= store_limit(job, walked);
}

// The chunks a paused listing waits for before it goes on, unless it is the job walked: going
// on opens the directory again and reads its last batch of entries anew, which a listing of one
// chunk at a time would do for every chunk.
constexpr int resume_chunks = 8;

// From the walker, once it has visited `c` and knows what follows it, or from a listing that
// listed nothing into `c`: the chunk goes back to the store, or to its slot.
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

// The facts of entry i of `c`: all 0 where none were written.
entry_facts entry_facts_of(const chunk* c, std::size_t i)
{
    return c->entries[i].has_facts ? c->facts[i] : entry_facts{};
}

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

// Lends the fetch in `got` the room for texts of entry i of `c`.
void entry_lend_text(chunk* c, std::size_t i, fetched_entry& got)
{
    made_lend(got.made.text, c->texts + i * made_keep, made_keep);
}

// Keeps what the fetch in `got` found out about entry i of `c` until its visit: the outcome, the
// facts and what the prepare function made (its text is in the entry's room already), and closes
// the handle, which stays with the thread that fetched it.
void entry_settle(chunk* c, std::size_t i, fetched_entry& got)
{
    chunk_entry& e = c->entries[i];
    fetch_close(got);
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

// How a thread may reach the files of a job's directory.
enum class dir_access : unsigned char {
    open,    // through the directory the listing reads
    gone,    // the directory at its path is no longer that one, or is no more: its entries are
             // passed over, as entries that vanish are
    lacking, // no room to open it now: its entries are made again by the walker
};

// Closes the directory handles of `room` for jobs before `done` (all of them for UINT64_MAX).
void room_drop_handles(fetch_room& room, std::uint64_t done = UINT64_MAX)
{
    for (std::size_t k = 0; k < room_handles; ++k)
        if (room.handles[k] && room.handle_jobs[k] < done) {
            dir_close(room.handles[k]);
            room.handles[k] = nullptr;
        }
}

// The directory of `job` for this thread's fetches: the listing's own stream when this thread
// holds the listing, or else a handle of its own, opened once for the job in its own table of
// files and checked to be the directory the listing reads. Null, with `access` saying why, when
// there is none.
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

// Counts `entries` more fetched by the room's thread, for the gauge.
void room_count_fetched(fetch_room& room, std::size_t entries)
{
    room.fetched.store(room.fetched.load(std::memory_order_relaxed) + entries,
                       std::memory_order_relaxed);
}

// Fetches the heads of entries [at, at + count) of `c` as runs, their reads in flight together,
// running the job's prepare function on each. Returns how many from the first it fetched; the
// caller fetches the rest on their own (the host cannot fetch this way, or no more files may be
// open).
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
    pool_job* job = c->job;
    std::size_t done = 0;
    while (done < count) {
        // It stops early once the handles it leaves open hold every file allowed: those are
        // closed below, and the rest of the run goes on.
        long filled = batch_fetch(dir, room.items + done, count - done, max_open, room.heads,
                                  room.got, room.memo);
        if (filled <= 0)
            break;
        for (std::size_t k = 0; k < static_cast<std::size_t>(filled); ++k) {
            std::size_t i = at + done + k;
            fetched_entry& got = room.got[k];
            entry_lend_text(c, i, got);
            fetch_finish(room.items[done + k].name, walk_fetch::head, job->prepare,
                         room.heads + k * head_bytes, got);
            entry_settle(c, i, got);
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
// claim on the chunk, or holds its listing with the chunk not yet handed over.
fetched_count chunk_fetch(pool_state& p, fetch_room& room, chunk* c, std::size_t run)
{
    bool runs = run > 1 && c->fetch == walk_fetch::head;
    std::size_t take = runs ? run : 1;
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

// --- the board ----------------------------------------------------------------------------------

// Puts the shared chunk `c`, which holds the board's claim, on the board, for the helpers. Once
// it is on the board, the chunk may be fetched and given back at any moment: it is not touched
// again.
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

// Fetches entries of a chunk on the board that has some left, taking chunks with none left off
// the board on the way: of those of the job with the fewest threads fetching in it, the earliest.
// So the helpers spread over the directories in flight rather than crowd into one: where the
// names are not yet known to the kernel, a lookup takes the directory's own lock twice, and
// fifteen threads looking up names in one directory of a cold spool took longer than four, and
// spread over the directories, 0.6 of that. The walker, `earliest`, takes the earliest chunk:
// the one it waits for, or the next. Returns false when it found nothing to do.
bool board_help(pool_state& p, fetch_room& room, std::size_t run, bool earliest = false)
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
        // A listing started while the store is nearly out of chunks would soon pause, and going
        // on with a paused listing costs a new open of its directory and a seek in it: a job other
        // than the one walked waits until the listings under way have room to end.
        // (The room a job not walked may have is looked at first: `visiting` changes at every
        // job, and the walker's write of it would otherwise miss in its cache each time.)
        const pool_job* job = job_slot(p, next);
        if (!store_has_room(p, job, store_limit(job, false) / 4, false) &&
            next != p.visiting.load())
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

// Whether the fetch of `item` makes a system call: not for a regular file when names are all
// the walk needs, nor where the listing gave the facts that a stat would.
bool fetch_calls(walk_fetch fetch, const dir_item& item)
{
    if (fetch == walk_fetch::names && item.kind == dir_kind::regular)
        return false;
    return !item.has_info || fetch == walk_fetch::head;
}

// Whether `name` is a number below code_entry written the plain way (digits, with no 0 before
// the first other one), which a coded chunk keeps as `number` and writes out again the same.
bool plain_number(const char* name, std::uint32_t& number)
{
    std::uint64_t value = 0;
    std::size_t length = 0;
    for (; name[length] >= '0' && name[length] <= '9'; ++length) {
        if (length == 10)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(name[length] - '0');
    }
    if (name[length] != '\0' || length == 0 || (name[0] == '0' && length > 1) ||
        value >= code_entry)
        return false;
    number = static_cast<std::uint32_t>(value);
    return true;
}

// Lists `job`'s next entries into `c`; sets `ended` (and `error`) when the directory has none
// left.
void job_list_chunk(pool_job* job, chunk* c, bool& ended, int& error)
{
    dir_item item;
    while (c->count < c->room && c->names_used < c->name_room &&
           (!c->codes || c->coded < coded_chunk_codes)) {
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
        if (!job->seen_regular && item.kind == dir_kind::regular) {
            // The entries before it in the chunk are no regular files: a stat is their fetch
            // whichever the directory's turns out to be.
            job->seen_regular = true;
            job->list_fetch = fetch_for_directory(job->dir, item, job->list_fetch);
            c->fetch = job->list_fetch;
        }
        if (c->codes) {
            // An article of a walk for names alone, whose fetch has nothing to do.
            std::uint32_t number = 0;
            if (item.kind == dir_kind::regular && (!item.has_info || item.info.regular) &&
                c->fetch == walk_fetch::names && plain_number(item.name, number)) {
                c->codes[c->coded++] = number;
                continue;
            }
            c->codes[c->coded++] = code_entry | static_cast<std::uint32_t>(c->count);
        }
        if (fetch_calls(c->fetch, item))
            ++c->calls;
        chunk_entry& e = c->entries[c->count];
        e.name_at = static_cast<std::uint16_t>(c->names_used);
        e.kind = item.kind;
        e.has_info = item.has_info;
        e.outcome = entry_outcome::none;
        e.text_size = 0;
        e.has_facts = item.has_info;
        if (e.has_facts)
            c->facts[c->count] = entry_facts{item.info.size, item.info.mtime, 0, 0};
        ++c->count;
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

// Hands the listed chunk `c` over: one with many system calls to make to the fetchers and then
// the walker; one with few (a small one, or one whose listing was the whole work) fetched here
// first, for the walker at once, so that it wakes once for it; an empty one back.
void job_hand_over(pool_state& p, fetch_room& room, pool_job* job, chunk* c)
{
    protocol_check(c->state.load() == chunk_state::listing);
    if (c->count == 0 && c->coded == 0) {
        chunk_give_back(p, c);
        return;
    }
    if (c->calls < share_entries) {
        chunk_fetch(p, room, c, run_entries);
        // The articles a coded chunk keeps as numbers are ready once listed: the gauge counts
        // them with the entries fetched.
        if (c->codes)
            room_count_fetched(room, c->coded - c->count);
        c->state.store(chunk_state::fetched);
        job_append(p, job, c);
        return;
    }
    // The fetchers open the directory themselves: which one the listing reads, so that they
    // fetch in that one only.
    if (!job->has_id)
        job->has_id = dir_identity(job->dir, job->dir_id);
    // The entries, and the board's claim.
    c->unsettled.store(static_cast<std::uint32_t>(c->count) + 1, std::memory_order_relaxed);
    c->state.store(chunk_state::fetching);
    job_append(p, job, c);
    board_post(p, c);
}

// Opens the job's directory; false, with list_error set and the claim's count of an open
// directory given back, when it cannot. (A job holds that count just while `dir` is open.)
bool job_open(pool_state& p, pool_job* job)
{
    if (!job->dropped.load() && (job->dir = dir_open(job->path)))
        return true;
    if (!job->dropped.load()) {
        job->list_error = errno;
        job->walk_alone = lacks_resource(job->list_error);
    }
    p.claim_word.fetch_sub(1);
    workers_kick_for_jobs(p);
    return false;
}

// The thread holding the listing closes its stream, and with it the open directory that the claim
// (or a resume) counted.
void job_close_stream(pool_state& p, pool_job* job)
{
    dir_close(job->dir);
    job->dir = nullptr;
    p.claim_word.fetch_sub(1);
    workers_kick_for_jobs(p);
}

// Counts one more open directory for a listing that goes on, when the limit allows.
bool job_claim_directory(pool_state& p)
{
    std::uint64_t word = p.claim_word.load();
    do {
        if (static_cast<int>(word & open_mask) >= p.dir_limit.load(std::memory_order_relaxed))
            return false;
    } while (!p.claim_word.compare_exchange_weak(word, word + 1));
    return true;
}

// The end of the listing: its stream is closed and the job listed. (Each fetcher has the
// directory open in its own table of files for as long as it fetches in it.)
void job_end_listing(pool_state& p, fetch_room& room, pool_job* job)
{
    if (job->dir)
        job_close_stream(p, job);
    room.listing = nullptr;
    protocol_check(job->state.load() == job_state::listing);
    job->state.store(job_state::listed);
    job_signal(p, job);
}

// Stops the listing for want of a chunk: the job waits, paused, for any thread to go on with it
// once one is back (job_resume). Where the host can open the directory again where the stream
// stands, the stream is closed meanwhile (it lives in this thread's table of files), and so the
// job holds no directory; otherwise the stream waits with the job, for whichever thread goes on.
// The caller has counted the job in paused_jobs.
void job_pause(pool_state& p, fetch_room& room, pool_job* job)
{
    protocol_check(job->state.load() == job_state::listing);
    if (job->dir) {
        if (!job->has_id)
            job->has_id = dir_identity(job->dir, job->dir_id);
        if (dir_where(job->dir, job->position))
            job_close_stream(p, job);
    }
    room.listing = nullptr;
    job->state.store(job_state::paused);
    // A chunk given back meanwhile may have found no job paused: look once more.
    if (store_has_room(p, job, job->index == p.visiting.load() ? 1 : resume_chunks))
        workers_notify(p);
}

// Lists the held job into `c` and into further chunks of the store, handing each over, as long
// as chunks may be had (`chunks` of them at most), then pauses it, or marks it listed when the
// directory has no more.
void job_list(pool_state& p, fetch_room& room, pool_job* job, chunk* c, int chunks)
{
    room.listing = job;
    int error = 0;
    while (c) {
        job_list_chunk(job, c, job->ended, error);
        job_hand_over(p, room, job, c);
        c = nullptr;
        if (job->dropped.load(std::memory_order_relaxed))
            job->ended = true;
        if (job->ended || --chunks == 0)
            break;
        c = store_take(p, job);
    }
    if (error != 0)
        job->list_error = error;
    if (job->ended) {
        job_end_listing(p, room, job);
        return;
    }
    p.paused_jobs.fetch_add(1);
    job_pause(p, room, job);
}

// The listing of a claimed job: opens the directory and lists it, starting with the job's own
// chunk.
void job_start_listing(pool_state& p, fetch_room& room, pool_job* job)
{
    job->ended = !job_open(p, job);
    chunk* c = &job->own;
    chunk_start(c, job);
    if (job->ended) {
        chunk_give_back(p, c);
        job_end_listing(p, room, job);
        return;
    }
    job_list(p, room, job, c, INT_MAX);
}

// Opens the paused job's directory again where its listing stopped, for this thread, when the
// pause closed it. False when no directory may be opened now (then nothing changed). A directory
// that cannot be opened again, or that is no longer the one listed, ends the listing there.
bool job_reopen(pool_state& p, pool_job* job)
{
    if (job->dir)
        return true;
    if (!job_claim_directory(p))
        return false;
    job->dir = dir_open_at(job->path, job->position);
    file_id id;
    if (job->dir && job->has_id && dir_identity(job->dir, id) && !(id == job->dir_id)) {
        dir_close(job->dir);
        job->dir = nullptr;
        errno = ENOENT;
    }
    if (!job->dir) {
        // Read that far and no further, as a read that fails part-way leaves a directory.
        if (lacks_resource(errno))
            job->list_error = errno;
        job->ended = true;
        p.claim_word.fetch_sub(1);
        workers_kick_for_jobs(p);
    }
    return true;
}

// Goes on with the listing of the oldest paused job for which a chunk may be had now (or that was
// dropped), or of `only` alone when given, for at most `chunks` chunks. Returns whether it did.
bool job_resume(pool_state& p, fetch_room& room, pool_job* only, int chunks)
{
    if (p.paused_jobs.load() == 0)
        return false;
    std::uint64_t from = only ? only->index : p.visiting.load();
    std::uint64_t to = only ? only->index + 1 : p.posted.load();
    for (std::uint64_t i = from; i < to; ++i) {
        pool_job* job = job_slot(p, i);
        if (job->state.load(std::memory_order_relaxed) != job_state::paused)
            continue;
        bool dropped = job->dropped.load();
        bool walked = job->index == p.visiting.load();
        if (!dropped && !store_has_room(p, job, walked ? 1 : resume_chunks))
            continue;
        job_state expected = job_state::paused;
        if (!job->state.compare_exchange_strong(expected, job_state::listing))
            continue;
        room.listing = job;
        chunk* c = dropped ? nullptr : store_take(p, job);
        if ((!c && !dropped) || (!dropped && !job_reopen(p, job))) {
            if (c)
                chunk_give_back(p, c);
            job_pause(p, room, job); // taken by another meanwhile: still counted as paused
            continue;
        }
        p.paused_jobs.fetch_sub(1);
        if (dropped || job->ended) {
            if (c)
                chunk_give_back(p, c);
            job->ended = true;
            job_end_listing(p, room, job);
            return true;
        }
        job_list(p, room, job, c, chunks);
        return true;
    }
    return false;
}

// --- workers ------------------------------------------------------------------------------------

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

// Whether the walker can still have walker_headroom bytes for itself, and `beyond` more.
bool walker_has_headroom(std::size_t beyond = 0)
{
    void* probe = std::malloc(walker_headroom + beyond);
    std::free(probe);
    return probe != nullptr;
}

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

// Readies up to `count` workers, each with its room to fetch in, and starts the first; the
// walker starts the others once it has posted its first jobs (workers_start_rest). A room that
// finds no memory leaves the walk to those before it.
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

// From the walker, the first time it waits in a walk: starts every worker readied and not yet
// started. By then it has posted the window's jobs, and the first worker lists them while the
// others come up; started before the first job was posted, as many workers as the CPUs kept the
// walk waiting for as long as their starts took (most of a walk of a few milliseconds on many
// CPUs). Returns whether any were to start.
bool workers_start_rest(pool_state& p)
{
    if (p.to_start == 0)
        return false;
    while (p.to_start > 0 && workers_start_one(p)) {
    }
    return true;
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
    for (pool_job*& slot : p.slots)
        if (!slot && !(slot = alloc_new<pool_job>()))
            return false;
    if (!p.walker_room)
        p.walker_room.reset(alloc_new<fetch_room>());
    if (!store.all || !store.entry_room || !store.name_room || !store.text_room || !p.walker_room)
        return false;
    chunk_room at{store.entry_room, store.name_room, store.text_room};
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
    store.all = nullptr;
    store.entry_room = nullptr;
    store.name_room = nullptr;
    store.text_room = nullptr;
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

// --- the walker ---------------------------------------------------------------------------------

// The next chunk of `job` after `visited` (its first, for null), once it is on the list. Null
// when the list has ended. Helps on the board while it waits.
chunk* walker_next_chunk(pool_state& p, pool_job* job, chunk* visited)
{
    // The place is looked at only once the chunk is found missing, and the list looked at again
    // after it: the listings write the place at every hand-over, and a walker that seldom waits
    // would otherwise miss it in its cache at every job.
    bool looked = false;
    std::uint32_t seen = 0;
    for (;;) {
        chunk* next = visited ? visited->next_chunk.load() : job->first_chunk.load();
        if (next)
            return next;
        if (job->state.load() == job_state::listed) {
            // Rule: `listed` is set after the last chunk was appended, so a look at the list
            // after it sees the whole list.
            return visited ? visited->next_chunk.load() : job->first_chunk.load();
        }
        if (!looked) {
            seen = place_look(p.walker);
            looked = true;
            continue;
        }
        looked = false;
        // The listing paused for want of a chunk the walker gave back: it lists one itself.
        jobs_post(p, true);
        if (workers_start_rest(p) || job_resume(p, *p.walker_room, job, 1) ||
            board_help(p, *p.walker_room, 1, true))
            continue;
        if (!place_spin(p.walker, seen, walker_spin))
            place_sleep(p.walker, seen, job);
    }
}

// Waits until `c` is fetched, helping on the board meanwhile.
void walker_wait_fetched(pool_state& p, chunk* c)
{
    if (c->state.load() == chunk_state::fetched)
        return;
    for (;;) {
        std::uint32_t seen = place_look(p.walker);
        if (c->state.load() == chunk_state::fetched)
            return;
        jobs_post(p, true);
        if (!workers_start_rest(p) && !board_help(p, *p.walker_room, 1, true) &&
            !place_spin(p.walker, seen, walker_spin))
            place_sleep(p.walker, seen, c);
    }
}

// Visits an entry that a worker could not make, or made too long to keep: fetched and made again
// here, on the walk's own thread, as serial_walk would, and visited with its head and handle.
void walker_make_again(pool_state& p, pool_job* job, const chunk* c, std::size_t i,
                       article_visitor visit, group_rec& rec)
{
    fetch_room& room = *p.walker_room;
    dir_access access;
    dir_stream* dir = room_dir(room, job, access);
    if (!dir) {
        // Gone since, or no room to open it now: passed over as a vanished entry is, and reported
        // when for want of a resource.
        if (access == dir_access::lacking)
            fetch_list_failure(job->path, errno);
        return;
    }
    dir_item item = entry_item(c, i);
    fetch_entry(dir, item, c->fetch, job->prepare, room.head, room.again);
    if (room.again.article)
        fetch_visit(job->path, item.name, room.again, room.head, visit, rec);
    fetch_close(room.again);
    if (room.again.made.text.room > made_keep)
        made_release(room.again.made.text);
}

// Visits the article `e` of `c` from what the chunk kept of it.
void walker_visit_entry(pool_job* job, chunk* c, std::size_t i, article_visitor visit,
                        group_rec& rec)
{
    const chunk_entry& e = c->entries[i];
    const char* name = c->names + e.name_at;
    entry_facts facts = entry_facts_of(c, i);
    if (e.outcome == entry_outcome::stat_failed) {
        fetch_report_stat(job->path, name, facts.error);
        return;
    }
    art_entry entry;
    entry.name = name;
    entry.size = facts.size;
    entry.stamp = facts.mtime;
    if (c->fetch != walk_fetch::names) {
        entry.written_known = set_written(facts.mtime, entry.written);
        entry.time_error = entry.written_known ? 0 : errno;
    }
    art_made made;
    if (job->prepare) {
        made.code = facts.made_code;
        made.error = facts.error;
        made.text.bytes = c->texts + i * made_keep;
        made.text.size = e.text_size;
        made.text.room = made_keep;
        made.text.lent = true;
        entry.made = &made;
    }
    visit(entry, rec);
}

// Visits entry i of the fetched chunk `c`, if it is an article.
void walker_visit_one(pool_state& p, pool_job* job, chunk* c, std::size_t i, article_visitor visit,
                      group_rec& rec)
{
    const chunk_entry& e = c->entries[i];
    if (e.outcome == entry_outcome::again)
        walker_make_again(p, job, c, i, visit, rec);
    else if (e.outcome != entry_outcome::none)
        walker_visit_entry(job, c, i, visit, rec);
}

// Visits the articles of the fetched chunk `c` in order.
void walker_visit(pool_state& p, pool_job* job, chunk* c, article_visitor visit, group_rec& rec)
{
    if (!c->codes) {
        for (std::size_t i = 0; i < c->count; ++i)
            walker_visit_one(p, job, c, i, visit, rec);
        return;
    }
    // An article of a coded chunk is visited as one of a walk for names alone is: its name alone.
    char name[16];
    for (std::size_t k = 0; k < c->coded; ++k) {
        std::uint32_t code = c->codes[k];
        if (code & code_entry) {
            walker_visit_one(p, job, c, code & ~code_entry, visit, rec);
            continue;
        }
        *std::to_chars(name, name + sizeof name - 1, code).ptr = '\0';
        art_entry entry;
        entry.name = name;
        visit(entry, rec);
    }
}

// Entries fetched by every thread of the walk so far.
std::uint64_t gauge_fetched(pool_state& p)
{
    std::uint64_t sum = p.walker_room->fetched.load(std::memory_order_relaxed);
    for (int i = 0; i < p.running; ++i)
        sum += p.workers[i].room->fetched.load(std::memory_order_relaxed);
    return sum;
}

// Lets `count` workers work from now on. Those now left out that sleep for want of work are
// woken too, to move to `parked`: a wake-up for new work that reached one of them would be lost.
// A count of every worker is stored as no limit at all, so that a change from one to the other
// wakes nobody.
void gauge_set_working(pool_state& p, int count)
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

// The phase of the walk that the gauge counts workers for, as the walker moves on from `job`:
// 1 where the store is all but out of chunks, 0 otherwise. In the first the listings wait for
// the walker, which gives the chunks back one by one to the listing of the job it walks: every
// thread fetches in that one directory, one larger than the store holds. In the other the
// threads spread over the directories in flight.
int gauge_phase_of(pool_state& p, const pool_job* job)
{
    int limit = store_limit(job, true);
    return p.store.out_seen.load(std::memory_order_relaxed) >= limit - limit / 16 ? 1 : 0;
}

// From the walker, after each chunk of `job` it visits (`visited` articles): at the end of each
// window, measures how fast the walk fetched in it, and tries another count of workers now and
// then.
//
// More threads fetching is not always faster. Where the names are not yet known to the kernel,
// each lookup takes locks that every thread looking up names takes (the lists of unused entries
// of the kernel's name cache, one for the file system) or that every thread in the same
// directory does (its entry's own lock, three times a lookup): on a cold spool, 15 CPUs took 1.5
// times as long to stat 1,000,000 articles as 8 did, with three times the system time, spinning
// on those locks. Where the names are known, the lookups take no lock, and every thread helps.
// Which of the two a walk meets, and from what count on, is a matter of the host, the file
// system, the cache and the moment; so it is measured, as the walk goes: a trial window with a
// third fewer workers (or a third more, once fewer were kept) between two with the count kept.
// Fewer are kept when the trial fetched faster by gauge_gain than the windows on either side,
// more as soon as one fetched no slower by gauge_gain than the slower of them: where the count
// makes no difference, as on a disk that serves the reads no faster for more of them, the walk
// leans to more. A trial not kept waits twice as long for the next. The first comes only after
// gauge_first_trial windows, so that a walk too short for a trial to pay for itself runs on
// every worker throughout, and a trial of fewer costs at most a third of one window's work.
//
// The two phases of a walk (gauge_phase_of) each keep a count and judge trials of their own: in
// one directory every thread also takes that directory's lock, and there the count that is best
// is lower. On the cold spool above, in a directory of 149,643 articles, 10 workers fetched
// 330,000 entries a second and 7 twice as many, where over many directories 10 fetched
// 800,000 to 1,000,000; judged as one, the trials' rates followed the phases rather than the
// counts. A window that spans both phases judges nothing: a trial in it, or judged by it, is
// tried again once the walk is back in its phase. And the count of one directory is never above
// that of many, as one directory takes every lock that many do.
void gauge_tick(pool_state& p, std::size_t visited, const pool_job* job)
{
    fetch_gauge& gauge = p.gauge;
    // The clock is read once for gauge_clock_entries visits at most: on a spool of many small
    // directories the walker visits a chunk of a few articles at a time.
    gauge.unclocked += visited;
    if (gauge.unclocked < gauge_clock_entries)
        return;
    gauge.unclocked = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - gauge.window_start < gauge_window)
        return;
    std::uint64_t fetched = gauge_fetched(p);
    double seconds = std::chrono::duration<double>(now - gauge.window_start).count();
    double rate = static_cast<double>(fetched - gauge.fetched_at_start) / seconds;
    gauge.window_start = now;
    gauge.fetched_at_start = fetched;
    ++gauge.windows;
    gauge_phase& g = gauge.phases[gauge.phase];
    gauge_phase& many = gauge.phases[0];
    int phase = gauge_phase_of(p, job);
    if (phase != gauge.phase) {
        if (gauge.trial > 0 || g.judging > 0)
            g.next_trial = gauge.windows;
        gauge.trial = 0;
        g.judging = 0;
        gauge.phase = phase;
        // The first window of the phase gives the rate its next trial is judged against.
        gauge_phase& to = gauge.phases[phase];
        to.next_trial = std::max(to.next_trial, gauge.windows + 1);
        gauge_set_working(p, to.kept);
        return;
    }
    if (gauge.trial > 0) {
        // The trial ends: back to the count kept, for the window that judges it.
        g.trial_rate = rate;
        g.judging = gauge.trial;
        gauge.trial = 0;
        gauge_set_working(p, g.kept);
        return;
    }
    if (g.judging > 0) {
        bool fewer = g.judging < g.kept;
        bool kept = fewer ? g.trial_rate > gauge_gain * std::max(g.rate_before, rate)
                          : g.trial_rate * gauge_gain >= std::min(g.rate_before, rate);
        if (kept) {
            g.kept = g.judging;
            g.wait = 0;
            gauge.phases[1].kept = std::min(gauge.phases[1].kept, many.kept);
            gauge_set_working(p, g.kept);
        } else {
            g.wait = std::max(1, g.wait * 2);
            g.fewer_next = !g.fewer_next;
        }
        g.next_trial = gauge.windows + g.wait;
        g.judging = 0;
    }
    g.rate_before = rate;
    if (gauge.windows < g.next_trial)
        return;
    // A trial of fewer where more than one works, of more where some are left out.
    int most = phase == 1 ? many.kept : p.running;
    g.kept = std::min(g.kept, most);
    if (g.fewer_next && g.kept <= 1)
        g.fewer_next = false;
    if (!g.fewer_next && g.kept >= most)
        g.fewer_next = g.kept > 1;
    int step = std::max(1, g.kept / 3);
    int tried = g.fewer_next ? g.kept - step : std::min(most, g.kept + step);
    if (tried == g.kept) {
        g.next_trial = INT_MAX;
        return;
    }
    gauge.trial = tried;
    gauge_set_working(p, tried);
}

// Visits the job's chunks in order as they are fetched (with `visit` null, only waits for them),
// gives each back, and frees the slot.
void job_walk(pool_state& p, pool_job* job, article_visitor visit, group_rec* rec)
{
    jobs_post(p, false);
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
        gauge_tick(p, next->codes ? next->coded : next->count, job);
        visited = next;
    }
    // What the walker opened for its own fetches in this job, or before, goes with it.
    room_drop_handles(*p.walker_room, job->index + 1);
    protocol_check(job->state.load() == job_state::listed && !job->dir);
    if (visit && job->walk_alone)
        serial_walk(job->path, job->fetch, job->prepare, visit, *rec, 0);
    else if (visit && job->list_error != 0)
        fetch_list_failure(job->path, job->list_error);
    job->state.store(job_state::free);
    // Rule: the walker moves on only here, in order, so that the job walked is always the
    // oldest one not done, for which half the store is kept.
    p.visiting.fetch_add(1);
    // The next job may take the whole store: its listing, if paused, may go on, or the job be
    // claimed where it waited for room (with no chunk of the store out, none waits).
    if (p.paused_jobs.load() > 0)
        workers_notify(p);
    else if (p.store.out_seen.load(std::memory_order_relaxed) > 0)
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
            budget_prepare((workers + 1) * (share + static_cast<int>(run_entries)) +
                           extra_directories + open_reserve);
            workers_start(p, workers);
        }
    }
    if (p.running == 0)
        return pool_give_up(p);
    // Every worker works at the start of a walk, until the gauge measures otherwise.
    p.gauge = fetch_gauge{};
    p.gauge.window_start = std::chrono::steady_clock::now();
    p.gauge.fetched_at_start = gauge_fetched(p);
    for (gauge_phase& phase : p.gauge.phases) {
        phase.kept = p.running + p.to_start;
        phase.next_trial = gauge_first_trial;
    }
    gauge_set_working(p, INT_MAX);
    // The limits hold for every worker that may yet start.
    int running = p.running + p.to_start;
    int dir_limit = std::min(running + extra_directories, budget - share * (running + 1));
    p.dir_limit.store(dir_limit, std::memory_order_relaxed);
    int spare = std::max(0, budget - share * (running + 1) - dir_limit) / running;
    p.run_open.store(std::min(1 + spare, static_cast<int>(run_entries)), std::memory_order_relaxed);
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
        gauge_set_working(p, INT_MAX);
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
