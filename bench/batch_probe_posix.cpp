// Times ways of fetching what the walk needs of every article of a generated spool, to tell which
// keeps the most disk reads in flight on a cold cache:
//
//   batch_probe SPOOL MODE FETCH [--threads T] [--chunk C] [--ahead K]
//
// SPOOL is a spool of make_spool (its news/pointer names the groups under /spool, read here
// under SPOOL). The calling thread lists every group directory in pointer order into chunks of C
// entries (default 64), which T worker threads (default: the CPUs) take in turn and fetch:
//
//   FETCH stat   a stat of each entry, symlinks followed (what "s" and "e" need)
//   FETCH head   open without following a symlink and never blocking, a stat through the handle,
//                a read of the first 4 KiB, a close (what "h" needs)
//
//   MODE threads   each worker fetches its chunk's entries one by one with plain system calls
//   MODE fadvise   (head) each worker opens and stats all of its chunk's files, asks the kernel
//                  to read their first block ahead (posix_fadvise WILLNEED), then reads and
//                  closes each; K (--ahead, default: the chunk) files at a time
//   MODE uring     each worker fetches its chunk through batch_fetch's queue engine: io_uring
//                  requests, up to batch_depth in flight per worker
//   MODE hints     the same through batch_fetch's hints engine: the heads not in memory yet are
//                  announced (posix_fadvise WILLNEED), then read
//
// Prints: mode, fetch, threads, chunk, articles, bytes of their sizes, bytes of heads read, open
// or read failures, wall seconds, user and system CPU seconds. The articles and bytes must agree
// between modes.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "spool/batch_fetch.h"

namespace {

struct probe_chunk {
    const std::string* dir = nullptr;
    int dir_fd = -1;
    std::vector<std::string> names;
    std::vector<batch_entry> entries;
};

enum class probe_mode { threads, fadvise, uring };

struct probe_state {
    probe_mode mode = probe_mode::threads;
    walk_fetch fetch = walk_fetch::stat;
    std::size_t ahead = 0;
    std::mutex lock;
    std::condition_variable more;
    std::deque<probe_chunk*> queue;
    bool listed = false;
    std::atomic<std::uint64_t> articles{0}, bytes{0}, head_bytes_read{0}, failures{0};
    std::atomic<bool> batch_refused{false};
};

double seconds_of(const struct timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double now_s()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct tally {
    std::uint64_t articles = 0, bytes = 0, heads = 0, failures = 0;
};

void count(tally& t, const struct stat& st)
{
    ++t.articles;
    t.bytes += static_cast<std::uint64_t>(st.st_size);
}

void fetch_plain(probe_chunk& c, walk_fetch fetch, char* head, tally& t)
{
    for (const batch_entry& e : c.entries) {
        struct stat st;
        if (fetch == walk_fetch::stat) {
            if (::fstatat(c.dir_fd, e.name, &st, 0) == 0 && S_ISREG(st.st_mode))
                count(t, st);
            continue;
        }
        int fd =
            ::openat(c.dir_fd, e.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            ++t.failures;
            continue;
        }
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            count(t, st);
            ssize_t got = ::read(fd, head, head_bytes);
            if (got < 0)
                ++t.failures;
            else
                t.heads += static_cast<std::uint64_t>(got);
        }
        ::close(fd);
    }
}

void fetch_advised(probe_chunk& c, std::size_t ahead, char* head, tally& t)
{
    std::vector<int> fds(c.entries.size(), -1);
    for (std::size_t from = 0; from < c.entries.size(); from += ahead) {
        std::size_t to = std::min(c.entries.size(), from + ahead);
        for (std::size_t i = from; i < to; ++i) {
            fds[i] = ::openat(c.dir_fd, c.entries[i].name,
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
            if (fds[i] >= 0)
                ::posix_fadvise(fds[i], 0, head_bytes, POSIX_FADV_WILLNEED);
        }
        for (std::size_t i = from; i < to; ++i) {
            if (fds[i] < 0) {
                ++t.failures;
                continue;
            }
            struct stat st;
            if (::fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode)) {
                count(t, st);
                ssize_t got = ::read(fds[i], head, head_bytes);
                if (got < 0)
                    ++t.failures;
                else
                    t.heads += static_cast<std::uint64_t>(got);
            }
            ::close(fds[i]);
        }
    }
}

bool fetch_batched(probe_chunk& c, walk_fetch fetch, char* heads, tally& t)
{
    static thread_local std::vector<fetched_entry> out;
    out.resize(c.entries.size());
    std::size_t from = 0;
    while (from < c.entries.size()) {
        long got = batch_fetch(*c.dir, c.entries.data() + from, c.entries.size() - from, fetch,
                               static_cast<int>(batch_depth) + 1, heads, out.data() + from);
        if (got < 0)
            return false;
        for (std::size_t i = from; i < from + static_cast<std::size_t>(got); ++i) {
            fetched_entry& f = out[i];
            if (!f.article)
                continue;
            ++t.articles;
            t.bytes += f.info.size;
            t.heads += f.head_size;
            if (f.open_error || f.read_error)
                ++t.failures;
            if (f.handle >= 0)
                ::close(f.handle);
        }
        from += static_cast<std::size_t>(got);
    }
    return true;
}

void worker(probe_state* p)
{
    static thread_local char heads[256 * head_bytes];
    tally t;
    for (;;) {
        probe_chunk* c;
        {
            std::unique_lock<std::mutex> held(p->lock);
            p->more.wait(held, [p] { return !p->queue.empty() || p->listed; });
            if (p->queue.empty())
                break;
            c = p->queue.front();
            p->queue.pop_front();
        }
        switch (p->mode) {
        case probe_mode::threads:
            fetch_plain(*c, p->fetch, heads, t);
            break;
        case probe_mode::fadvise:
            fetch_advised(*c, p->ahead ? p->ahead : c->entries.size(), heads, t);
            break;
        case probe_mode::uring:
            if (!fetch_batched(*c, p->fetch, heads, t)) {
                p->batch_refused = true;
                fetch_plain(*c, p->fetch, heads, t);
            }
            break;
        }
        delete c;
    }
    p->articles += t.articles;
    p->bytes += t.bytes;
    p->head_bytes_read += t.heads;
    p->failures += t.failures;
}

void push(probe_state& p, probe_chunk* c)
{
    for (std::size_t i = 0; i < c->names.size(); ++i)
        c->entries[i].name = c->names[i].c_str();
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.queue.push_back(c);
    }
    p.more.notify_one();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: batch_probe SPOOL threads|fadvise|uring|hints stat|head "
                             "[--threads T] [--chunk C] [--ahead K]\n");
        return 2;
    }
    std::string root = argv[1];
    probe_state p;
    std::string mode = argv[2];
    batch_set_engine(mode == "hints" ? batch_engine::hints : batch_engine::queue);
    p.mode = mode == "uring" || mode == "hints" ? probe_mode::uring
             : mode == "fadvise"                ? probe_mode::fadvise
                                                : probe_mode::threads;
    p.fetch = std::strcmp(argv[3], "head") == 0 ? walk_fetch::head : walk_fetch::stat;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::size_t chunk = 64;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threads = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--chunk") == 0)
            chunk = static_cast<std::size_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ahead") == 0)
            p.ahead = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    }
    if (chunk < 1 || chunk > 256 || threads < 1) {
        std::fprintf(stderr, "batch_probe: --chunk 1..256, --threads 1 or more\n");
        return 2;
    }

    std::vector<std::string> dirs;
    std::FILE* pointer = std::fopen((root + "/news/pointer").c_str(), "r");
    if (!pointer) {
        std::perror("pointer");
        return 1;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pointer)) {
        char* dir = std::strchr(line, ' ');
        if (!dir)
            continue;
        ++dir;
        dir[std::strcspn(dir, "\n")] = '\0';
        if (std::strncmp(dir, "/spool", 6) == 0)
            dirs.push_back(root + (dir + 6));
    }
    std::fclose(pointer);

    double start = now_s();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(worker, &p);
    std::vector<int> dir_fds;
    for (const std::string& dir : dirs) {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir_fds.push_back(fd);
        auto* c = new probe_chunk{&dir, fd, {}, {}};
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            dir_kind kind = e->d_type == DT_REG                              ? dir_kind::regular
                            : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? dir_kind::check
                                                                             : dir_kind::other;
            if (kind == dir_kind::other)
                continue;
            c->names.emplace_back(e->d_name);
            c->entries.push_back(batch_entry{"", kind});
            if (c->entries.size() == chunk) {
                push(p, c);
                c = new probe_chunk{&dir, fd, {}, {}};
            }
        }
        ::closedir(d);
        if (c->entries.empty())
            delete c;
        else
            push(p, c);
    }
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.listed = true;
    }
    p.more.notify_all();
    for (std::thread& t : pool)
        t.join();
    double wall = now_s() - start;
    for (int fd : dir_fds)
        ::close(fd);
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%s %s threads=%d chunk=%zu articles=%llu bytes=%llu heads=%llu failures=%llu "
                "wall=%.3f user=%.3f sys=%.3f%s\n",
                mode.c_str(), argv[3], threads, chunk,
                static_cast<unsigned long long>(p.articles.load()),
                static_cast<unsigned long long>(p.bytes.load()),
                static_cast<unsigned long long>(p.head_bytes_read.load()),
                static_cast<unsigned long long>(p.failures.load()), wall, seconds_of(ru.ru_utime),
                seconds_of(ru.ru_stime), p.batch_refused ? " (batch refused: plain fallback)" : "");
    return 0;
}
