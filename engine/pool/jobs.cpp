// The jobs and their listing (see jobs.h for what they may change).
#include "engine/pool/jobs.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/check.h"
#include "engine/dir.h"
#include "engine/fetch.h"
#include "engine/pool/chunks.h"
#include "engine/pool/sleep.h"
#include "io/decimal.h"
#include "io/report.h"

namespace {

// A chunk with so many entries whose fetch makes a system call goes on the board for the
// helpers. One with fewer is fetched by the listing thread alone: a hand-over costs more than it
// would gain.
constexpr std::size_t share_entries = 16;
// Jobs the walker fills in their slots before it posts them together: a post writes a line that
// every worker looking for work reads, and sends each of them to claim; on a spool of many small
// directories, a post of each job alone cost the walker more than the rest of its work for it on
// many CPUs. It posts at once when fewer jobs than this are posted ahead of the one it walks, and
// whenever it waits.
constexpr std::uint64_t post_batch = 8;

// The chunks a paused listing waits for before it goes on, unless it is the job walked: going
// on opens the directory again and reads its last batch of entries anew, which a listing of one
// chunk at a time would do for every chunk.
constexpr int resume_chunks = 8;

} // namespace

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

namespace {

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
    decimal_value read = read_decimal(name, {.zeros = false, .limit = code_entry - 1});
    if (read.status != decimal_status::number)
        return false;
    number = static_cast<std::uint32_t>(read.magnitude);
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
        e.names = entry_names::unknown;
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

} // namespace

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

namespace {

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

} // namespace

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
