#include "spool/batch_fetch.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/report.h"
#include "spool/dir_posix.h"
#include "spool/fs.h"

namespace {

// Where an entry is in its fetch. Each entry has at most one request in flight.
enum class step : unsigned char {
    waiting,     // not started
    open_direct, // opening what the directory called regular, no symlink followed
    stat,        // a stat by name, symlinks followed
    open_seen,   // opening what the stat saw, symlinks followed
    read,        // reading the head
    closing,     // closing a handle the caller does not get
    done,
};

struct entry_state {
    step at = step::waiting;
    bool holds_slot = false;       // counted against the open-file allowance
    bool stat_after_close = false; // a direct open that showed no regular file: stat it next
    int fd = -1;
    file_info seen; // what the stat saw, for open_seen
    struct statx sx;
};

// One ring per thread, set up on the first call and kept for the thread's life.
struct thread_ring {
    bool tried = false;
    bool ok = false;
    int error = 0;
    io_uring ring;
    entry_state* states = nullptr;
    std::size_t state_room = 0;
    ~thread_ring()
    {
        if (ok)
            io_uring_queue_exit(&ring);
        delete[] states;
    }
};
thread_local thread_ring this_ring;

// Call it between walks only, like every setting of the walk's threads.
batch_engine chosen_engine = batch_engine::hints;

bool ring_supports(io_uring& ring)
{
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    if (!probe)
        return false;
    bool all = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
               io_uring_opcode_supported(probe, IORING_OP_STATX) &&
               io_uring_opcode_supported(probe, IORING_OP_READ) &&
               io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    return all;
}

bool set_up(thread_ring& r)
{
    if (r.tried) {
        errno = r.error;
        return r.ok;
    }
    r.tried = true;
    // One thread submits and reaps, and completions run only when it asks for them: both save
    // the kernel work; older kernels refuse the flags, and then the ring goes without them.
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int got = io_uring_queue_init_params(2 * batch_depth, &r.ring, &params);
    if (got == -EINVAL) {
        params = io_uring_params{};
        got = io_uring_queue_init_params(2 * batch_depth, &r.ring, &params);
    }
    if (got < 0) {
        r.error = -got;
        errno = r.error;
        return false;
    }
    if (!ring_supports(r.ring)) {
        io_uring_queue_exit(&r.ring);
        r.error = ENOSYS;
        errno = r.error;
        return false;
    }
    // The opens and stats that miss the caches wait in kernel workers: as many as requests in
    // flight, no more.
    unsigned workers[2] = {batch_depth, batch_depth};
    io_uring_register_iowq_max_workers(&r.ring, workers);
    r.ok = true;
    return true;
}

void fill_from_statx(const struct statx& sx, file_info& info)
{
    info.regular = S_ISREG(sx.stx_mode);
    info.size = sx.stx_size;
    info.mtime = sx.stx_mtime.tv_sec;
    info.id.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    info.id.node = sx.stx_ino;
}

// One run of batch_fetch on this thread's ring.
struct run {
    io_uring* ring;
    int dir_fd;
    const batch_entry* entries;
    std::size_t count;
    walk_fetch fetch;
    char* heads;
    fetched_entry* out;
    entry_state* states;
    int slots = 0; // files that may be open at once besides the directory
    int slots_used = 0;
    std::size_t in_flight = 0;
    int failure = 0; // errno of a failed submission: the ring cannot go on
};

io_uring_sqe* next_sqe(run& r)
{
    io_uring_sqe* sqe = io_uring_get_sqe(r.ring);
    if (!sqe) {
        io_uring_submit(r.ring);
        sqe = io_uring_get_sqe(r.ring);
    }
    return sqe;
}

// The flags of every open: no controlling terminal, and never blocking, so that an entry that has
// become a FIFO opens at once (a regular file reads as ever).
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

constexpr unsigned statx_mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO;

void start(run& r, std::size_t i, step what)
{
    entry_state& s = r.states[i];
    s.at = what;
    io_uring_sqe* sqe = next_sqe(r);
    switch (what) {
    case step::open_direct:
        io_uring_prep_openat(sqe, r.dir_fd, r.entries[i].name, open_flags | O_NOFOLLOW, 0);
        break;
    case step::open_seen:
        io_uring_prep_openat(sqe, r.dir_fd, r.entries[i].name, open_flags, 0);
        break;
    case step::stat:
        io_uring_prep_statx(sqe, r.dir_fd, r.entries[i].name, 0, statx_mask, &s.sx);
        break;
    case step::read:
        // From the file's position, which the read moves on, so that the caller reads on past
        // the head.
        io_uring_prep_read(sqe, s.fd, r.heads + i * head_bytes, head_bytes, static_cast<__u64>(-1));
        break;
    case step::closing:
        io_uring_prep_close(sqe, s.fd);
        s.fd = -1;
        break;
    default:
        return;
    }
    io_uring_sqe_set_data64(sqe, i);
    ++r.in_flight;
}

void finish(run& r, std::size_t i)
{
    entry_state& s = r.states[i];
    s.at = step::done;
    if (s.holds_slot && r.out[i].handle < 0) {
        s.holds_slot = false;
        --r.slots_used;
    }
}

// The handle's own facts, which decide whether it is read at all: a stat through an open handle
// never waits for the disk, so it runs on this thread.
bool check_handle(run& r, std::size_t i, const file_info* seen)
{
    entry_state& s = r.states[i];
    fetched_entry& out = r.out[i];
    struct stat st;
    if (::fstat(s.fd, &st) != 0) {
        out.open_error = errno;
        return false;
    }
    dir_fill_info(st, out.info);
    return out.info.regular && (!seen || seen->id == out.info.id);
}

void on_open(run& r, std::size_t i, int res, bool direct)
{
    entry_state& s = r.states[i];
    fetched_entry& out = r.out[i];
    if (res < 0) {
        if (direct) {
            // Not a regular file of that name any more (a symlink now, say), or unreadable: stat
            // it, then open what the stat saw.
            start(r, i, step::stat);
            return;
        }
        out.article = true;
        out.open_error = -res;
        out.info = s.seen;
        finish(r, i);
        return;
    }
    s.fd = res;
    bool good = check_handle(r, i, direct ? nullptr : &s.seen);
    if (good) {
        out.article = true;
        start(r, i, step::read);
        return;
    }
    if (direct) {
        // Not what the directory said, or not to be told through the handle: stat it once the
        // handle is closed, then open what the stat saw.
        out = fetched_entry{};
        s.stat_after_close = true;
    } else if (out.open_error != 0) {
        out.article = true;
        out.info = s.seen;
    } else {
        out = fetched_entry{};
    }
    start(r, i, step::closing);
}

void on_stat(run& r, std::size_t i, int res)
{
    entry_state& s = r.states[i];
    fetched_entry& out = r.out[i];
    out = fetched_entry{};
    if (res < 0) {
        finish(r, i);
        return;
    }
    fill_from_statx(s.sx, s.seen);
    if (!s.seen.regular) {
        finish(r, i);
        return;
    }
    if (r.fetch != walk_fetch::head) {
        out.article = true;
        out.info = s.seen;
        finish(r, i);
        return;
    }
    start(r, i, step::open_seen);
}

void on_read(run& r, std::size_t i, int res)
{
    entry_state& s = r.states[i];
    fetched_entry& out = r.out[i];
    if (res < 0) {
        out.read_error = -res;
        start(r, i, step::closing);
        return;
    }
    out.head_size = static_cast<std::size_t>(res);
    // A short read has met the end of the file; so has a full one of a file no longer than it.
    if (out.head_size < head_bytes || out.info.size <= head_bytes) {
        start(r, i, step::closing);
        return;
    }
    out.handle = s.fd;
    s.fd = -1;
    finish(r, i);
}

void on_complete(run& r, std::size_t i, int res)
{
    --r.in_flight;
    entry_state& s = r.states[i];
    switch (s.at) {
    case step::open_direct:
        on_open(r, i, res, true);
        break;
    case step::open_seen:
        on_open(r, i, res, false);
        break;
    case step::stat:
        on_stat(r, i, res);
        break;
    case step::read:
        on_read(r, i, res);
        break;
    case step::closing:
        if (s.stat_after_close) {
            s.stat_after_close = false;
            start(r, i, step::stat);
            break;
        }
        finish(r, i);
        break;
    default:
        break;
    }
}

// Starts the fetch of entry i; returns false when the allowance of open files leaves no room.
bool admit(run& r, std::size_t i)
{
    const batch_entry& e = r.entries[i];
    bool needs_slot = r.fetch == walk_fetch::head && e.kind != dir_kind::other;
    if (needs_slot && r.slots_used >= r.slots)
        return false;
    entry_state& s = r.states[i];
    s = entry_state{};
    r.out[i] = fetched_entry{};
    if (e.kind == dir_kind::other) {
        s.at = step::done;
        return true;
    }
    if (r.fetch == walk_fetch::names && e.kind == dir_kind::regular) {
        r.out[i].article = true;
        s.at = step::done;
        return true;
    }
    if (needs_slot) {
        s.holds_slot = true;
        ++r.slots_used;
        if (e.kind == dir_kind::regular) {
            // The common case: one lookup of the name, the facts taken through the handle.
            start(r, i, step::open_direct);
            return true;
        }
    }
    start(r, i, step::stat);
    return true;
}

bool reap(run& r)
{
    for (;;) {
        int got = io_uring_submit_and_wait(r.ring, 1);
        if (got >= 0 || got == -EINTR || got == -EAGAIN || got == -EBUSY)
            break;
        r.failure = -got;
        return false;
    }
    io_uring_cqe* cqe;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(r.ring, head, cqe)
    {
        ++seen;
        on_complete(r, static_cast<std::size_t>(io_uring_cqe_get_data64(cqe)), cqe->res);
    }
    io_uring_cq_advance(r.ring, seen);
    return true;
}

// The hints engine: plain calls on this thread, the kernel told about every head that is not in
// memory yet before any of them is waited for, so that their reads go to the disk together.

// Opens the entry as fetch_entry does, through the same host calls; returns the handle, or -1
// when there is no file to read (then `out` says whether it is an article whose open failed).
int hint_open(dir_stream* dir, const batch_entry& e, fetched_entry& out)
{
    if (e.kind == dir_kind::regular) {
        int fd = dir_open_file(dir, e.name, dir_kind::regular, nullptr, out.info);
        if (fd >= 0) {
            out.article = true;
            return fd;
        }
        out = fetched_entry{};
    }
    file_info seen;
    if (!dir_stat(dir, e.name, seen)) {
        // A vanished entry is passed over; one the host had no room to stat is not.
        if (lacks_resource(errno)) {
            out.article = true;
            out.stat_error = errno;
        }
        return -1;
    }
    if (!seen.regular)
        return -1;
    int fd = dir_open_file(dir, e.name, dir_kind::check, &seen, out.info);
    if (fd == dir_not_article) {
        out = fetched_entry{};
        return -1;
    }
    out.article = true;
    if (fd < 0) {
        out.open_error = errno;
        out.info = seen;
    }
    return fd;
}

// Ends the head of an open entry: the file closed unless the head ends before it does.
void hint_finish(fetched_entry& out, int fd)
{
    // A short read has met the end of the file; so has a full one of a file no longer than it.
    if (out.head_size < head_bytes || out.info.size <= head_bytes)
        fs_close(fd);
    else
        out.handle = fd;
}

// Reads the rest of a head, blocking; the entry holds a file until then.
struct pending_head {
    std::size_t at = 0; // the entry
    int fd = -1;
};

void hint_complete(const pending_head& p, char* heads, fetched_entry* out)
{
    fetched_entry& o = out[p.at];
    long got = fs_read(p.fd, heads + p.at * head_bytes + o.head_size, head_bytes - o.head_size);
    if (got < 0) {
        o.read_error = errno;
        fs_close(p.fd);
        return;
    }
    o.head_size += static_cast<std::size_t>(got);
    hint_finish(o, p.fd);
}

long hint_run(dir_stream* dir, const batch_entry* entries, std::size_t count, walk_fetch fetch,
              int slots, char* heads, fetched_entry* out)
{
    static thread_local pending_head pending[batch_depth];
    std::size_t waiting = 0; // heads hinted, not read yet
    int held = 0;            // handles left open for the caller
    std::size_t i = 0;
    for (; i < count; ++i) {
        const batch_entry& e = entries[i];
        fetched_entry& o = out[i];
        o = fetched_entry{};
        if (e.kind == dir_kind::other)
            continue;
        if (fetch == walk_fetch::names && e.kind == dir_kind::regular) {
            o.article = true;
            continue;
        }
        if (fetch != walk_fetch::head) {
            o.article = dir_stat(dir, e.name, o.info) && o.info.regular;
            if (!o.article)
                o = fetched_entry{};
            continue;
        }
        if (held + static_cast<int>(waiting) >= slots || waiting == batch_depth) {
            for (std::size_t k = 0; k < waiting; ++k) {
                hint_complete(pending[k], heads, out);
                held += out[pending[k].at].handle >= 0;
            }
            waiting = 0;
            if (held >= slots)
                break;
        }
        int fd = hint_open(dir, e, o);
        if (fd < 0)
            continue;
        // What is in memory already is read at once, without waiting; the rest is asked for
        // now and read once every head of the run has been asked for.
        struct iovec v = {heads + i * head_bytes, head_bytes};
        ssize_t got = ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
        if (got >= 0) {
            o.head_size = static_cast<std::size_t>(got);
            if (o.head_size == head_bytes || o.head_size >= o.info.size) {
                hint_finish(o, fd);
                held += o.handle >= 0;
                continue;
            }
        } else if (errno != EAGAIN) {
            // A file system that cannot say without waiting: read it now.
            hint_complete({i, fd}, heads, out);
            held += o.handle >= 0;
            continue;
        }
        ::posix_fadvise(fd, 0, head_bytes, POSIX_FADV_WILLNEED);
        pending[waiting++] = {i, fd};
    }
    for (std::size_t k = 0; k < waiting; ++k)
        hint_complete(pending[k], heads, out);
    return static_cast<long>(i);
}

long queue_run(thread_ring& tr, int dir_fd, const batch_entry* entries, std::size_t count,
               walk_fetch fetch, int slots, char* heads, fetched_entry* out)
{
    run r{&tr.ring, dir_fd, entries, count, fetch, heads, out, tr.states};
    r.slots = slots;
    // Entries start in order as far as the depth and the allowance let them; once nothing is in
    // flight, either all have been fetched or handles left open hold every file allowed.
    std::size_t admitted = 0;
    for (;;) {
        while (admitted < count && r.in_flight < batch_depth && admit(r, admitted))
            ++admitted;
        if (r.in_flight == 0 || !reap(r))
            break;
    }
    if (r.failure != 0) {
        // The ring no longer takes requests (a fault of this code, not of the files): hand back
        // what was opened, give the ring up and let the caller fetch anew.
        for (std::size_t i = 0; i < admitted; ++i)
            if (out[i].handle >= 0) {
                ::close(out[i].handle);
                out[i].handle = -1;
            }
        io_uring_queue_exit(&tr.ring);
        tr.ok = false;
        tr.error = r.failure;
        errno = r.failure;
        return -1;
    }
    return static_cast<long>(admitted);
}

} // namespace

void batch_set_engine(batch_engine engine)
{
    chosen_engine = engine;
}

long batch_fetch(dir_stream* dir, const batch_entry* entries, std::size_t count,
                 walk_fetch fetch, int max_open, char* heads, fetched_entry* out)
{
    batch_engine engine = chosen_engine;
    thread_ring& tr = this_ring;
    if (engine == batch_engine::queue && !set_up(tr))
        return -1;
    // For heads, at least one file.
    if (max_open < (fetch == walk_fetch::head ? 1 : 0)) {
        errno = EMFILE;
        return -1;
    }
    if (engine == batch_engine::queue && tr.state_room < count) {
        delete[] tr.states;
        tr.states = new (std::nothrow) entry_state[count];
        tr.state_room = tr.states ? count : 0;
        if (!tr.states) {
            errno = ENOMEM;
            return -1;
        }
    }
    if (engine == batch_engine::hints)
        return hint_run(dir, entries, count, fetch, max_open, heads, out);
    return queue_run(tr, dir_descriptor(dir), entries, count, fetch, max_open, heads, out);
}

long batch_fetch(const std::string& dir, const batch_entry* entries, std::size_t count,
                 walk_fetch fetch, int max_open, char* heads, fetched_entry* out)
{
    if (chosen_engine == batch_engine::queue && !set_up(this_ring))
        return -1;
    if (max_open < 1) {
        errno = EMFILE;
        return -1;
    }
    dir_stream* stream = dir_open(dir);
    if (!stream)
        return -1;
    long filled = batch_fetch(stream, entries, count, fetch, max_open - 1, heads, out);
    int error = errno;
    dir_close(stream);
    errno = error;
    return filled;
}

bool batch_available()
{
    return chosen_engine == batch_engine::hints || set_up(this_ring);
}
