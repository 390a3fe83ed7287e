// The heads of a run of entries of one directory fetched with their disk reads in flight
// together, on one thread: on a cold disk a thread that waits for one read at a time leaves the
// disk nearly idle, where tens of reads at once keep it busy. Each head that is not in memory yet
// is announced to the kernel before any of them is waited for. A host that cannot (Windows) says
// so, and the caller fetches entry by entry.
#pragma once

#include <cstddef>

#include "engine/dir.h"
#include "engine/fetch.h"

// Heads a run keeps announced and unread at most.
constexpr std::size_t batch_depth = 64;

// What one thread's runs found out of the heads in memory, kept from one run to the next (see
// batch_fetch). Once a head was not in memory, the runs that follow announce theirs without a
// look, and one run in batch_look_every looks again, to find the heads in memory once they are.
struct batch_memo {
    bool cold = false;     // the last look found a head not in memory
    unsigned unlooked = 0; // runs since the last look
};
constexpr unsigned batch_look_every = 8;

// Fetches the heads of items[0..count) of the open directory `dir`, as fetch_entry would one by
// one with walk_fetch::head, deciding each entry through fetch_open: out[i] for items[i], its
// head into heads + i * head_bytes. A head that ends before the file does leaves out[i].handle
// open for the caller to close. The time is not converted and no prepare function runs: the
// caller finishes each entry with fetch_finish.
//
// At most `max_open` files (at least 1) are open at once on the thread's behalf, the handles left
// open included; once all of them are held by handles left open, the run stops early. Returns
// the number of entries filled, from the first; or -1 with errno set when the host cannot fetch
// this way (then nothing is filled and nothing is held). Other threads may use `dir` meanwhile.
// `memo` is the calling thread's own, the same for each of its runs.
long batch_fetch(dir_stream* dir, const dir_item* items, std::size_t count, int max_open,
                 char* heads, fetched_entry* out, batch_memo& memo);

// Fetches the heads of items[0..count) with batch_fetch, run after run until all are fetched,
// and hands each entry over as soon as its run is: finish(context, k, got, head) for items[k],
// its head at `head`, its handle perhaps still open. `finish` finishes the entry (fetch_finish)
// and closes what it leaves open, so that the next run may open as many. Returns how many from
// the first were fetched: fewer than `count` when the host cannot fetch this way, and then the
// caller fetches the rest entry by entry.
template <class Context>
std::size_t batch_fetch_all(dir_stream* dir, const dir_item* items, std::size_t count, int max_open,
                            char* heads, fetched_entry* out, batch_memo& memo,
                            void (*finish)(Context& context, std::size_t k, fetched_entry& got,
                                           const char* head),
                            Context& context)
{
    std::size_t done = 0;
    while (done < count) {
        // It stops early once the handles it leaves open hold every file allowed: those are
        // closed by `finish`, and the rest of the run goes on.
        long filled = batch_fetch(dir, items + done, count - done, max_open, heads, out, memo);
        if (filled <= 0)
            break;
        for (std::size_t j = 0; j < static_cast<std::size_t>(filled); ++j)
            finish(context, done + j, out[j], heads + j * head_bytes);
        done += static_cast<std::size_t>(filled);
    }
    return done;
}
