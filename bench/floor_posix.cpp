// The fewest calls that any tool needs for the work of each spool command, made on every CPU this
// process may run on, in no order and with nothing written per entry: what the machine allows,
// to time the program against.
//
//   floor names|stat|head [POINTER]
//
// Reads the pointer file (default /spool/news/pointer) line by line as the program does: the name
// runs to the first whitespace character, one separator follows, and the directory runs to the
// next whitespace character (an empty one names the root). Takes each directory once. T threads,
// T being the number of CPUs this process may run on (one: no thread but its own), list the
// directories, each taking the next from a shared counter: an open with O_DIRECTORY, then
// getdents64 with a large buffer until the end. They keep the regular entries, telling them by
// d_type, with a stat only for DT_UNKNOWN and DT_LNK, and leave out names that begin with "."
// as the program does. Once every directory is listed, the T threads take the entries from a
// shared counter, a batch at a time, the batches taken from each directory in turn (the first of
// every directory, then the second of each, ...), so that the threads work in as many
// directories at once as there are: a lookup of a name that the kernel has not cached takes a
// lock of the directory it looks in, and on a cold spool fifteen threads crowding into one
// directory took longer than four. Per entry they do:
//
//   names  nothing more (the work of "a")
//   stat   one fstatat relative to the directory's descriptor (the work of "s" and "e")
//   head   openat relative to it, one read of 4096 bytes and a close (the work of "h")
//
// Each thread has a table of descriptors of its own, as each of the program's workers has, so
// that its opens and closes take no lock that the others wait for (with one table for all, the
// heads took three times as long as the program's on 8 CPUs, and each growth of a shared table
// waits for the kernel's RCU grace period); so each opens the directories it works in itself,
// once each. A directory stays open from its listing to the end of the work on its entries (with
// names, it is closed as soon as it is listed). Where the open-file limit, raised to its hard
// limit, holds fewer descriptors than there are directories, the directories go in windows of as
// many as it holds, each listed, worked on and closed before the next.
//
// Prints one line, "ENTRIES BYTES FAILED THREADS": the regular entries found, the bytes that their
// stats gave (stat) or that the reads returned (head), the calls that failed (an open, a listing,
// a stat or a read), and T. Exit status 0, or 1 when the pointer file cannot be read, 2 on a
// wrong argument.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class work_kind { names, stat, head };

// What the work phase needs of one regular entry: its name, which points into the listing's own
// buffer, and its directory's descriptor.
struct entry {
    const char* name;
    std::size_t dir; // its directory, in the window
};

// Room for what getdents64 returns, in blocks that never move, so that the names it writes stay
// where the entries point. A listing reads straight into the free end of the current block.
constexpr std::size_t block_size = 4 << 20;
constexpr std::size_t listing_min = 512 << 10; // the least room one getdents64 call is given

struct listing_room {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t in_use = 0; // blocks in use; the last of them is the current one
    std::size_t used = block_size;
};

// Room for at least listing_min bytes at the free end of the current block, aligned for a
// dirent64.
char* free_room(listing_room& room, std::size_t& size)
{
    room.used = (room.used + 15) & ~std::size_t{15};
    if (room.used + listing_min > block_size) {
        if (room.in_use == room.blocks.size())
            room.blocks.push_back(std::make_unique_for_overwrite<char[]>(block_size));
        ++room.in_use;
        room.used = 0;
    }
    size = block_size - room.used;
    return room.blocks[room.in_use - 1].get() + room.used;
}

// Each thread's own: the entries it listed, their room, and its counts.
struct worker {
    listing_room room;
    std::vector<entry> entries;
    std::vector<int> fds;     // its own descriptors of the window's directories, -1 where none, -2
                              // where one could not be opened
    std::uint64_t listed = 0; // entries of the windows before this one
    std::uint64_t bytes = 0;
    std::uint64_t failed = 0;
    alignas(64) char block[4096]; // the head read
};

enum class phase { list, work, close };

struct probe {
    work_kind work = work_kind::names;
    const std::vector<std::string>* dirs = nullptr;
    std::size_t window = 0; // directories open at once at most
    std::size_t begin = 0;  // the current window of directories
    std::size_t end = 0;
    std::vector<worker>* workers = nullptr;
    std::vector<const entry*> order; // the window's entries in the order they are worked on
    phase now = phase::list;
    bool done = false;
    alignas(64) std::atomic<std::size_t> next_dir{0};
    alignas(64) std::atomic<std::size_t> next_entry{0};
};

// Entries taken from the shared counter at once: few enough that the threads end together,
// enough that the counter's line of cache is not passed between the CPUs at every entry.
constexpr std::size_t entry_batch = 16;

void list_one(probe& p, worker& w, std::size_t at)
{
    const std::string& path = (*p.dirs)[p.begin + at];
    int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    w.fds[at] = fd < 0 ? -2 : fd;
    if (fd < 0) {
        ++w.failed;
        return;
    }
    for (;;) {
        std::size_t size = 0;
        char* buffer = free_room(w.room, size);
        ssize_t got = ::getdents64(fd, buffer, size);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ++w.failed;
            break;
        }
        w.room.used += static_cast<std::size_t>(got);
        for (ssize_t off = 0; off < got;) {
            auto* d = reinterpret_cast<struct dirent64*>(buffer + off);
            off += d->d_reclen;
            if (d->d_name[0] == '.')
                continue;
            bool regular = d->d_type == DT_REG;
            if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
                struct stat st;
                if (::fstatat(fd, d->d_name, &st, 0) == 0)
                    regular = S_ISREG(st.st_mode);
                else
                    ++w.failed;
            }
            if (regular)
                w.entries.push_back({d->d_name, at});
        }
    }
    if (p.work == work_kind::names) {
        ::close(fd);
        w.fds[at] = -1;
    }
}

// The thread's descriptor of directory `at` of the window, opened at its first use; -1 when it
// cannot be opened.
int dir_fd(probe& p, worker& w, std::size_t at)
{
    if (w.fds[at] == -1) {
        const std::string& path = (*p.dirs)[p.begin + at];
        int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        w.fds[at] = fd < 0 ? -2 : fd;
    }
    return w.fds[at] < 0 ? -1 : w.fds[at];
}

void work_one(probe& p, worker& w, const entry& e)
{
    int dir = dir_fd(p, w, e.dir);
    if (dir < 0) {
        ++w.failed;
        return;
    }
    if (p.work == work_kind::stat) {
        struct stat st;
        if (::fstatat(dir, e.name, &st, 0) == 0)
            w.bytes += static_cast<std::uint64_t>(st.st_size);
        else
            ++w.failed;
        return;
    }
    int fd = ::openat(dir, e.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        ++w.failed;
        return;
    }
    ssize_t got = ::read(fd, w.block, sizeof w.block);
    if (got < 0)
        ++w.failed;
    else
        w.bytes += static_cast<std::uint64_t>(got);
    ::close(fd);
}

void run_phase(probe& p, worker& w)
{
    std::size_t dirs = p.end - p.begin;
    switch (p.now) {
    case phase::list:
        for (std::size_t at; (at = p.next_dir.fetch_add(1, std::memory_order_relaxed)) < dirs;)
            list_one(p, w, at);
        break;
    case phase::work: {
        std::size_t total = p.order.size();
        for (;;) {
            std::size_t first = p.next_entry.fetch_add(entry_batch, std::memory_order_relaxed);
            if (first >= total)
                break;
            std::size_t last = std::min(first + entry_batch, total);
            for (std::size_t i = first; i < last; ++i)
                work_one(p, w, *p.order[i]);
        }
        break;
    }
    case phase::close:
        for (int& fd : w.fds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        break;
    }
}

void start_window(probe& p)
{
    for (worker& w : *p.workers) {
        w.listed += w.entries.size();
        w.entries.clear();
        w.room.in_use = 0;
        w.room.used = block_size;
    }
    p.begin = p.end;
    if (p.begin == p.dirs->size()) {
        p.done = true;
        return;
    }
    p.end = std::min(p.begin + p.window, p.dirs->size());
    for (worker& w : *p.workers)
        w.fds.assign(p.end - p.begin, -1);
    p.next_dir.store(0, std::memory_order_relaxed);
    p.now = phase::list;
}

// The order of the window's entries for the work: a batch of each directory's in turn. A
// worker's entries are its directories' one after another.
void order_entries(probe& p)
{
    struct run {
        const entry* at;
        std::size_t left;
    };
    std::vector<run> runs;
    std::size_t total = 0;
    for (const worker& w : *p.workers) {
        total += w.entries.size();
        for (std::size_t i = 0; i < w.entries.size(); ++i)
            if (i == 0 || w.entries[i].dir != w.entries[i - 1].dir)
                runs.push_back({&w.entries[i], 0});
            else
                ++runs.back().left;
    }
    for (run& r : runs)
        ++r.left;
    p.order.clear();
    p.order.reserve(total);
    while (!runs.empty()) {
        std::size_t kept = 0;
        for (run r : runs) {
            std::size_t take = std::min(entry_batch, r.left);
            for (std::size_t i = 0; i < take; ++i)
                p.order.push_back(r.at + i);
            r.at += take;
            r.left -= take;
            if (r.left > 0)
                runs[kept++] = r;
        }
        runs.resize(kept);
    }
}

// Run by the last thread to reach the barrier at the end of each phase, before any goes on.
void next_phase(probe& p)
{
    switch (p.now) {
    case phase::list:
        if (p.work == work_kind::names) {
            start_window(p);
            return;
        }
        order_entries(p);
        p.next_entry.store(0, std::memory_order_relaxed);
        p.now = phase::work;
        return;
    case phase::work:
        p.next_dir.store(0, std::memory_order_relaxed);
        p.now = phase::close;
        return;
    case phase::close:
        start_window(p);
        return;
    }
}

struct at_barrier {
    probe* p;
    void operator()() noexcept { next_phase(*p); }
};

void run_worker(probe& p, worker& w, std::barrier<at_barrier>& sync)
{
    ::unshare(CLONE_FILES);
    while (!p.done) {
        run_phase(p, w);
        sync.arrive_and_wait();
    }
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The pointer file's directories, each once.
bool read_directories(const char* pointer, std::vector<std::string>& dirs)
{
    std::FILE* in = std::fopen(pointer, "re");
    if (!in) {
        std::perror(pointer);
        return false;
    }
    char* line = nullptr;
    std::size_t room = 0;
    ssize_t got;
    while ((got = ::getline(&line, &room, in)) >= 0) {
        std::size_t length = static_cast<std::size_t>(got);
        if (const void* nul = std::memchr(line, '\0', length))
            length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
        std::size_t at = 0;
        while (at < length && !is_space(line[at]))
            ++at;
        if (at < length)
            ++at;
        std::size_t start = at;
        while (at < length && !is_space(line[at]))
            ++at;
        dirs.emplace_back(line + start, at - start);
    }
    bool ok = !std::ferror(in);
    if (!ok)
        std::perror(pointer);
    std::free(line);
    std::fclose(in);
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return ok;
}

// The directories that may be open at once: the open-file limit, raised to the hard limit, less
// room for what else is open (the standard streams, and a file being read by each thread).
std::size_t open_window(std::size_t dirs, int threads)
{
    std::size_t all = dirs > 0 ? dirs : 1;
    struct rlimit lim;
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return std::min<std::size_t>(all, 256);
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        ::getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur == RLIM_INFINITY)
        return all;
    rlim_t reserve = std::min<rlim_t>(static_cast<rlim_t>(threads) + 16, lim.rlim_cur / 2);
    return std::clamp<std::size_t>(static_cast<std::size_t>(lim.rlim_cur - reserve), 1, all);
}

int usage()
{
    std::fputs("usage: floor names|stat|head [POINTER]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return usage();
    probe p;
    if (std::strcmp(argv[1], "names") == 0)
        p.work = work_kind::names;
    else if (std::strcmp(argv[1], "stat") == 0)
        p.work = work_kind::stat;
    else if (std::strcmp(argv[1], "head") == 0)
        p.work = work_kind::head;
    else
        return usage();
    std::vector<std::string> dirs;
    if (!read_directories(argc == 3 ? argv[2] : "/spool/news/pointer", dirs))
        return 1;

    // One heap for all threads: each thread's first allocation would otherwise map a heap of its
    // own, which costs more than the listing of a small spool. The threads allocate rarely (a
    // block of listings, a longer list of entries), so they hardly ever wait for each other.
    ::mallopt(M_ARENA_MAX, 1);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int threads = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (threads < 1)
        threads = 1;

    std::vector<worker> workers(static_cast<std::size_t>(threads));
    p.dirs = &dirs;
    p.workers = &workers;
    p.window = p.work == work_kind::names ? std::max<std::size_t>(dirs.size(), 1)
                                          : open_window(dirs.size(), threads);
    start_window(p);
    std::barrier<at_barrier> sync(threads, at_barrier{&p});
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t)
        others.emplace_back(run_worker, std::ref(p), std::ref(workers[static_cast<std::size_t>(t)]),
                            std::ref(sync));
    run_worker(p, workers[0], sync);
    for (std::thread& t : others)
        t.join();

    std::uint64_t entries = 0, bytes = 0, failed = 0;
    for (const worker& w : workers) {
        entries += w.listed;
        bytes += w.bytes;
        failed += w.failed;
    }
    std::printf("%llu %llu %llu %d\n", static_cast<unsigned long long>(entries),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(failed),
                threads);
    return 0;
}
