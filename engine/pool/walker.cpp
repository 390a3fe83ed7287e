// The walker (see walker.h for what it may change).
#include "engine/pool/walker.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "engine/check.h"
#include "engine/fetch.h"
#include "engine/pool/chunks.h"
#include "engine/pool/gauge.h"
#include "engine/pool/jobs.h"
#include "engine/pool/sleep.h"
#include "engine/pool/workers.h"
#include "engine/serial.h"

namespace {

// The visits between two looks at the clock for the gauge: on a spool of many small directories
// the walker visits a chunk of a few articles at a time.
constexpr std::size_t gauge_clock_entries = 64;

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
    if (e.names == entry_names::kept) {
        const entry_link& link = c->links[i];
        entry.id = file_id{link.device, link.node};
        entry.links = link.links;
        entry.via_link = link.via_link;
    } else if (e.names == entry_names::one) {
        entry.links = 1;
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

// From the walker, after each chunk of `job` it visits (`visited` articles): once a window of
// the gauge has ended, shows the gauge what it sees of the walk, and lets in or leaves out the
// workers the gauge wants.
void walker_gauge(pool_state& p, std::size_t visited, const pool_job* job)
{
    p.unclocked += visited;
    if (p.unclocked < gauge_clock_entries)
        return;
    p.unclocked = 0;
    auto now = std::chrono::steady_clock::now();
    if (!gauge_window_over(p.gauge, now))
        return;
    gauge_seen seen;
    seen.now = now;
    seen.fetched = workers_fetched(p);
    seen.chunks_out = p.store.out_seen.load(std::memory_order_relaxed);
    seen.chunk_limit = store_limit(job, true);
    seen.running = p.running;
    int before = p.gauge.wanted;
    int wanted = gauge_look(p.gauge, seen);
    if (wanted != before)
        workers_set_working(p, wanted);
}

} // namespace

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
        walker_gauge(p, next->codes ? next->coded : next->count, job);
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
    // oldest one not done, for which an eighth of the store is kept.
    p.visiting.fetch_add(1);
    // The next job may take the whole store: its listing, if paused, may go on, or the job be
    // claimed where it waited for room (with no chunk of the store out, none waits).
    if (p.paused_jobs.load() > 0)
        workers_notify(p);
    else if (p.store.out_seen.load(std::memory_order_relaxed) > 0)
        workers_kick_for_jobs(p);
}
