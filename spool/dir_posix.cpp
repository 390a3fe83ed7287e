#include "spool/dir.h"

#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One buffer for every directory read: large batches keep getdents calls rare even in a group of
// hundreds of thousands of files, and a static buffer keeps the walk free of allocation. Walks do
// not nest, so one is enough.
constexpr std::size_t batch_bytes = 256 * 1024;
alignas(16) char batch[batch_bytes];

void fill_written(art_entry& entry, const struct stat& st)
{
    entry.stamp = st.st_mtim.tv_sec;
    std::time_t t = st.st_mtim.tv_sec;
    std::tm tm{};
    // localtime_r, unlike localtime, does not look at the time-zone file again on every call.
    if (::localtime_r(&t, &tm)) {
        entry.written.year = tm.tm_year + 1900;
        entry.written.month = tm.tm_mon + 1;
        entry.written.day = tm.tm_mday;
        entry.written.hour = tm.tm_hour;
        entry.written.minute = tm.tm_min;
    } else {
        entry.written = local_time{};
    }
}

} // namespace

bool dir_list(const std::string& dir, article_visitor visit, group_rec& rec)
{
    int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    art_entry entry;
    entry.dir = fd;
    bool ok = true;
    for (;;) {
        ssize_t got = ::getdents64(fd, batch, batch_bytes);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            auto* d = reinterpret_cast<struct dirent64*>(batch + at);
            at += d->d_reclen;
            if (d->d_name[0] == '.')
                continue;
            // The type from the directory read settles directories, devices, FIFOs and sockets
            // without a stat; regular files still need one for their size and time.
            unsigned char type = d->d_type;
            if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            entry.name = d->d_name;
            entry.size = static_cast<std::uint64_t>(st.st_size);
            fill_written(entry, st);
            visit(entry, rec);
        }
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}
