#include "engine/batch_fetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/uio.h>

namespace {

using batch_clock = std::chrono::steady_clock;

// Reads the rest of a head into `head`, blocking, and ends it.
void read_rest(fetched_entry& o, int handle, char* head)
{
    long got = dir_file_read(handle, head + o.head_size, head_bytes - o.head_size);
    if (got < 0) {
        o.read_error = errno;
        dir_file_close(handle);
        return;
    }
    o.head_size += static_cast<std::size_t>(got);
    fetch_end_head(o, handle);
}

// Reads the head announced on `handle` when its turn comes: at once where it is back already,
// else waiting for it, and adds the time waited to `waited`.
void read_announced(fetched_entry& o, int handle, char* head, batch_clock::duration& waited)
{
    struct iovec v = {head, head_bytes};
    ssize_t got = ::preadv2(handle, &v, 1, -1, RWF_NOWAIT);
    if (got >= 0) {
        o.head_size = static_cast<std::size_t>(got);
        if (o.head_size == head_bytes || o.head_size >= o.info.size) {
            fetch_end_head(o, handle);
            return;
        }
    }
    batch_clock::time_point start = batch_clock::now();
    read_rest(o, handle, head);
    waited += batch_clock::now() - start;
}

} // namespace

long batch_fetch(batch_run& run)
{
    if (run.max_open < 1) {
        errno = EMFILE;
        return -1;
    }
    batch_memo& memo = *run.memo;
    std::size_t ahead = std::min({std::max<std::size_t>(memo.ahead, 1), batch_depth,
                                  static_cast<std::size_t>(run.max_open)});
    // The handle of each entry fetched ahead, announced and not read yet, or -1.
    int pending[batch_depth];
    // A read that finds nothing of the file in memory, even one that must not wait, has the
    // kernel read ahead of it, four pages and more where one was asked for: on a cold spool of
    // small articles that read most of them whole, 8.3 GB for 1,000,000 articles whose heads
    // are 4.7 GB, and took the disk's time for it. Once a head is found not in memory, the heads
    // that follow are announced without a look, the rest of this run and the runs after it
    // (memo): only their first page is read, and a head that was in memory after all costs a
    // call more.
    bool look = !memo.cold || memo.unlooked + 1 >= batch_look_every;
    memo.unlooked = look ? 0 : memo.unlooked + 1;
    batch_clock::time_point start = batch_clock::now();
    batch_clock::duration waited{0};
    bool announced = false; // a head of this run was announced
    std::size_t front = 0;  // the entry visited next
    std::size_t back = 0;   // the entry fetched next
    int held = 0;           // handles of the entries between them, announced and not read
    while (front < run.count) {
        // Fetch ahead while there is room. A head in memory is read at once into its slot (while
        // the run looks, those of the next batch_slots entries, so that their calls to the kernel
        // go together before any is visited, as they would one by one); the rest are announced,
        // to be read in their turn.
        std::size_t reach = look ? batch_slots : ahead;
        while (back < run.count && back - front < reach && (held < run.max_open || back == front)) {
            std::size_t at = back++;
            fetched_entry& o = run.got[at % batch_depth];
            fetch_clear(o);
            pending[at % batch_depth] = -1;
            int handle = fetch_open(run.dir, run.items[at], walk_fetch::head, o);
            if (handle < 0)
                continue;
            char* head = run.heads + at % batch_slots * head_bytes;
            if (look) {
                struct iovec v = {head, head_bytes};
                ssize_t got = ::preadv2(handle, &v, 1, -1, RWF_NOWAIT);
                if (got >= 0) {
                    o.head_size = static_cast<std::size_t>(got);
                    memo.cold = false;
                    if (o.head_size == head_bytes || o.head_size >= o.info.size) {
                        fetch_end_head(o, handle);
                        continue;
                    }
                } else if (errno == EAGAIN) {
                    look = false;
                    memo.cold = true;
                    reach = ahead;
                } else {
                    // A file system that cannot say without waiting: read it now.
                    read_rest(o, handle, head);
                    continue;
                }
            }
            ::posix_fadvise(handle, 0, head_bytes, POSIX_FADV_WILLNEED);
            pending[at % batch_depth] = handle;
            announced = true;
            ++held;
        }
        // Visit what is fetched, from the front: every entry whose head is read already, and one
        // whose head was announced, read now (waiting for it where it is not back yet), after
        // which the run announces the next.
        while (front < back) {
            std::size_t at = front++;
            fetched_entry& o = run.got[at % batch_depth];
            char* head = run.heads + at % batch_slots * head_bytes;
            int handle = pending[at % batch_depth];
            if (handle >= 0) {
                --held;
                if (o.head_size > 0)
                    read_rest(o, handle, head); // the look found part of it
                else
                    read_announced(o, handle, head, waited);
            }
            run.visit(run, at, o, head);
            fetch_close(o);
            if (handle >= 0)
                break;
        }
    }
    if (announced) {
        memo.ahead = batch_next_ahead(
            memo.ahead,
            std::chrono::duration_cast<std::chrono::nanoseconds>(batch_clock::now() - start)
                .count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count());
    }
    return static_cast<long>(run.count);
}
