// The heads of a run of entries of one directory fetched with their disk reads in flight
// together, on one thread: on a cold disk a thread that waits for one read at a time leaves the
// disk nearly idle, where tens of reads at once keep it busy. The run slides: each head that is
// not in memory yet is announced to the kernel some entries ahead of the one the thread reads and
// visits, so that the reads of those after it are under way meanwhile. How far ahead is the
// thread's own measure (batch_memo): enough that its heads come back by the time it needs them,
// as far as the files it may hold allow. A host that cannot announce reads (Windows) says so, and
// the caller fetches entry by entry.
#pragma once

#include <cstddef>

#include "engine/dir.h"
#include "engine/fetch.h"

// Entries a run fetches ahead of the one it visits at most: what bounds the room of a thread's
// runs (an entry's facts each, and batch_slots heads).
constexpr std::size_t batch_depth = 64;
// Heads a run keeps read and not yet visited at most: where they are in memory, a run reads this
// many before it visits any, its calls to the kernel together as one by one they would be.
constexpr std::size_t batch_slots = 8;
// How far ahead a thread's first run fetches, before it has measured anything.
constexpr std::size_t batch_first_ahead = 4;

// What one thread's runs found out, kept from one run to the next (see batch_fetch): whether
// the heads are in memory, and how far ahead its runs are to fetch.
//
// Once a head was not in memory, the runs that follow announce theirs without a look, and one
// run in batch_look_every looks again, to find the heads in memory once they are.
//
// `ahead` follows the disk: a run in which the thread waited for heads it had announced ends with
// the entries fetched ahead scaled by the run's time over the time it did not wait, as many as
// the heads that come back while the thread works through the run (the rate it takes them, times
// how long one takes to come back); a run without a wait ends with one fewer, so that a disk that
// keeps up is asked for no more than it needs.
struct batch_memo {
    bool cold = false;     // the last look found a head not in memory
    unsigned unlooked = 0; // runs since the last look
    std::size_t ahead = batch_first_ahead;
};
constexpr unsigned batch_look_every = 8;

// Entries a run of this thread is to take, for one fetched on its own in a run of `warm`: that
// many where the heads are in memory, twice as many as it fetches ahead where they are not.
std::size_t batch_run_entries(const batch_memo& memo, std::size_t warm);

// How far ahead the next run fetches, after one that fetched `ahead` ahead and took `spent_ns`,
// of which the thread waited `waited_ns` for heads it had announced (see batch_memo): at least
// one more after a wait, one fewer after none, from 2 to batch_depth.
std::size_t batch_next_ahead(std::size_t ahead, long long spent_ns, long long waited_ns);

struct batch_run;

// Called once for each entry of a run, in order, once it is fetched as fetch_open decides and its
// head (if any) is in `head`: the visitor finishes it (fetch_finish). A handle left open after
// the head is the visitor's to read on; batch_fetch closes it once the visitor returns.
using batch_visitor = void (*)(batch_run& run, std::size_t index, fetched_entry& got,
                               const char* head);

// A run of entries: what batch_fetch is given, and hands the visitor.
struct batch_run {
    dir_stream* dir = nullptr; // open; other threads may use it meanwhile
    const dir_item* items = nullptr;
    std::size_t count = 0;
    int max_open = 1;             // files open at once at most on the thread's behalf, at least 1
    batch_memo* memo = nullptr;   // the calling thread's own, the same for each of its runs
    char* heads = nullptr;        // batch_slots heads' room (head_bytes each), used in turn
    fetched_entry* got = nullptr; // batch_depth entries' room, used in turn
    batch_visitor visit = nullptr;
    void* owner = nullptr; // what the visitor needs of its caller
};

// Fetches the heads of run.items[0..count) with walk_fetch::head, as fetch_entry would one by one,
// and visits each in order. The time is not converted and no prepare function runs: the visitor
// does that. Returns the number of entries visited (count), or -1 with errno set when the host
// cannot fetch this way (then nothing is visited and nothing is held).
long batch_fetch(batch_run& run);

// Fetches the heads of items[0..count) of `dir` as one run (batch_fetch), holding `max_open`
// files at most, with `heads` (batch_slots heads) and `room` (batch_depth entries) for its room,
// and hands each entry over in order as soon as it is fetched: finish(context, k, got, head) for
// items[k], its handle perhaps still open for `finish` to read on. Returns `count`, or 0 when the
// host cannot fetch this way: then the caller fetches the entries one by one.
template <class Context>
std::size_t batch_fetch_all(dir_stream* dir, const dir_item* items, std::size_t count, int max_open,
                            char* heads, fetched_entry* room, batch_memo& memo,
                            void (*finish)(Context& context, std::size_t k, fetched_entry& got,
                                           const char* head),
                            Context& context)
{
    struct hand_over {
        void (*finish)(Context&, std::size_t, fetched_entry&, const char*);
        Context* context;
        static void visit(batch_run& run, std::size_t k, fetched_entry& got, const char* head)
        {
            hand_over& to = *static_cast<hand_over*>(run.owner);
            to.finish(*to.context, k, got, head);
        }
    };
    hand_over to{finish, &context};
    batch_run run;
    run.dir = dir;
    run.items = items;
    run.count = count;
    run.max_open = max_open;
    run.memo = &memo;
    run.heads = heads;
    run.got = room;
    run.visit = hand_over::visit;
    run.owner = &to;
    return batch_fetch(run) < 0 ? 0 : count;
}
