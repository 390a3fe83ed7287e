#include "engine/batch_fetch.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>

namespace {

// A head announced to the kernel and not read yet: the entry holds its file until then.
struct pending_head {
    std::size_t at = 0; // the entry
    int handle = -1;
};

// Reads the rest of a head, blocking, and ends it.
void read_rest(const pending_head& p, char* heads, fetched_entry* out)
{
    fetched_entry& o = out[p.at];
    long got =
        dir_file_read(p.handle, heads + p.at * head_bytes + o.head_size, head_bytes - o.head_size);
    if (got < 0) {
        o.read_error = errno;
        dir_file_close(p.handle);
        return;
    }
    o.head_size += static_cast<std::size_t>(got);
    fetch_end_head(o, p.handle);
}

} // namespace

long batch_fetch(dir_stream* dir, const dir_item* items, std::size_t count, int max_open,
                 char* heads, fetched_entry* out, batch_memo& memo)
{
    if (max_open < 1) {
        errno = EMFILE;
        return -1;
    }
    pending_head pending[batch_depth];
    std::size_t waiting = 0; // heads announced, not read yet
    int held = 0;            // handles left open for the caller
    // A read that finds nothing of the file in memory, even one that must not wait, has the
    // kernel read ahead of it, four pages and more where one was asked for: on a cold spool of
    // small articles that reads most of them whole, and takes the disk's time for it. Once a head
    // is found not in memory, the heads that follow are announced without a look, the rest of this
    // run and the runs after it (memo): only their first page is read, and a head that was in
    // memory after all costs a call more.
    bool look = !memo.cold || memo.unlooked + 1 >= batch_look_every;
    memo.unlooked = look ? 0 : memo.unlooked + 1;
    std::size_t i = 0;
    for (; i < count; ++i) {
        fetched_entry& o = out[i];
        fetch_clear(o);
        if (held + static_cast<int>(waiting) >= max_open || waiting == batch_depth) {
            for (std::size_t k = 0; k < waiting; ++k) {
                read_rest(pending[k], heads, out);
                held += out[pending[k].at].handle >= 0;
            }
            waiting = 0;
            if (held >= max_open)
                break;
        }
        int handle = fetch_open(dir, items[i], walk_fetch::head, o);
        if (handle < 0)
            continue;
        // What is in memory already is read at once, without waiting; the rest is asked for
        // now and read once every head of the run has been asked for.
        if (look) {
            struct iovec v = {heads + i * head_bytes, head_bytes};
            ssize_t got = ::preadv2(handle, &v, 1, -1, RWF_NOWAIT);
            if (got >= 0) {
                o.head_size = static_cast<std::size_t>(got);
                memo.cold = false;
                if (o.head_size == head_bytes || o.head_size >= o.info.size) {
                    fetch_end_head(o, handle);
                    held += o.handle >= 0;
                    continue;
                }
            } else if (errno == EAGAIN) {
                look = false;
                memo.cold = true;
            } else {
                // A file system that cannot say without waiting: read it now.
                read_rest({i, handle}, heads, out);
                held += o.handle >= 0;
                continue;
            }
        }
        ::posix_fadvise(handle, 0, head_bytes, POSIX_FADV_WILLNEED);
        pending[waiting++] = {i, handle};
    }
    for (std::size_t k = 0; k < waiting; ++k)
        read_rest(pending[k], heads, out);
    return static_cast<long>(i);
}
