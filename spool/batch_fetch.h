// Fetching what a walk needs about a run of entries of one directory with many disk reads in
// flight on one thread: on a cold disk a thread that waits for one read at a time leaves the disk
// nearly idle, where tens of reads at once keep it busy. Where the host cannot (another system;
// for the queue engine an old kernel, a system call filter or a setting that refuses it),
// batch_fetch says so and the caller fetches entry by entry as before.
#pragma once

#include <cstddef>
#include <string>

#include "spool/dir.h"
#include "spool/listing.h"
#include "spool/records.h"

// One entry of the run, as the directory listed it: its name and its kind.
struct batch_entry {
    const char* name = "";
    dir_kind kind = dir_kind::other;
};

// Requests a thread keeps in flight at most.
constexpr std::size_t batch_depth = 64;

// How batch_fetch keeps many requests in flight. Both fetch the same; they differ in speed and in
// what the host must allow.
enum class batch_engine : unsigned char {
    // One queue of kernel requests per thread (io_uring): opens, stats, reads and closes in
    // flight at once. A host may refuse it (an old kernel, a system call filter, a setting).
    queue,
    // Plain calls on the thread, each head that is not in memory yet announced to the kernel
    // (posix_fadvise) before any of them is waited for: the reads go to the disk together. No
    // host refuses it, and a head already in memory costs no more calls than a plain fetch.
    hints,
};

// Chooses the engine for later calls, on every thread: hints until it is called. Call it between
// walks only.
void batch_set_engine(batch_engine engine);

// Fetches what `fetch` asks for about entries[0..count) of the open directory `dir`, as
// fetch_entry would one by one: out[i] for entries[i], its head, with walk_fetch::head, into
// heads + i * head_bytes. A regular file is opened without following a symlink, one of kind
// check through its stat; either way the handle must show a regular file (and the file that the
// stat saw) before it is read, and no open ever blocks (a FIFO opens at once and is no article).
// A head that ends before the file does leaves out[i].handle open for the caller to close.
//
// At most `max_open` files are open at once on the thread's behalf besides the directory, the
// handles left open included; once all of them are held by handles left open, the run stops
// early. Returns the number of entries filled, from the first; or -1 with errno set when the host
// cannot fetch this way (then nothing is filled and nothing is held, and the caller fetches entry
// by entry). With batch_engine::queue each thread sets up its queue on its first call, holding
// one more file open for the life of the thread; a thread whose setup is refused is refused on
// every later call without asking again. Other threads may use `dir` meanwhile, as with dir_stat.
long batch_fetch(dir_stream* dir, const batch_entry* entries, std::size_t count, walk_fetch fetch,
                 int max_open, char* heads, fetched_entry* out);

// The same for the directory at `path`, opened for the run and closed after it: `max_open`
// counts the directory too, and a directory that cannot be opened is refused with its error.
long batch_fetch(const std::string& path, const batch_entry* entries, std::size_t count,
                 walk_fetch fetch, int max_open, char* heads, fetched_entry* out);

// Whether this thread can fetch through batch_fetch with the engine chosen, setting it up when
// not done yet. Returns false with errno set when the host refuses.
bool batch_available();
