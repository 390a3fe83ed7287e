#include "engine/dir.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/alloc.h"

// A directory read in batches: large ones keep getdents calls rare even in a group of hundreds
// of thousands of files, while several streams open at once still cost little memory.
struct dir_stream {
    int fd = -1;
    int at = 0;  // the next entry in `batch`
    int got = 0; // bytes of entries in `batch`
    std::uint64_t next_off = 0; // where the entry after the last one read lies in the directory
    alignas(16) char batch[16 * 1024];
};

namespace {

void fill_info(const struct stat& st, file_info& info)
{
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime = st.st_mtim.tv_sec;
    info.id.device = static_cast<std::uint64_t>(st.st_dev);
    info.id.node = static_cast<std::uint64_t>(st.st_ino);
}

// Closed streams are kept for the next opens: the walk's threads open directories in turn, and
// a stream freed by one thread and allocated anew by another would leave each thread's heap
// holding blocks of its own, so that the memory would grow with the number of directories.
constexpr std::size_t max_spare = 64;
std::mutex spare_lock;
dir_stream* spare[max_spare]; // a plain array, never destroyed: the program may end mid-walk
std::size_t spare_count = 0;

dir_stream* new_stream()
{
    {
        std::lock_guard<std::mutex> held(spare_lock);
        if (spare_count > 0)
            return spare[--spare_count];
    }
    return alloc_new<dir_stream>();
}

} // namespace

bool dir_keep(int count)
{
    std::size_t want = count < 0 ? 0 : static_cast<std::size_t>(count);
    if (want > max_spare)
        want = max_spare;
    std::lock_guard<std::mutex> held(spare_lock);
    while (spare_count > want)
        alloc_delete(spare[--spare_count]);
    while (spare_count < want) {
        dir_stream* made = alloc_new<dir_stream>();
        if (!made)
            return false;
        spare[spare_count++] = made;
    }
    return true;
}

dir_stream* dir_open(const std::string& path)
{
    int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    dir_stream* dir = new_stream();
    if (!dir) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    dir->fd = fd;
    dir->next_off = 0;
    return dir;
}

// A descriptor of the directory serves both.
dir_stream* dir_open_files(const std::string& path)
{
    return dir_open(path);
}

bool dir_identity(dir_stream* dir, file_id& id)
{
    struct stat st;
    if (::fstat(dir->fd, &st) != 0)
        return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.node = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool dir_where(const dir_stream* dir, std::uint64_t& position)
{
    position = dir->next_off;
    return true;
}

dir_stream* dir_open_at(const std::string& path, std::uint64_t position)
{
    dir_stream* dir = dir_open(path);
    if (!dir)
        return nullptr;
    if (::lseek(dir->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        int saved = errno;
        dir_close(dir);
        errno = saved;
        return nullptr;
    }
    dir->next_off = position;
    return dir;
}

dir_step dir_read(dir_stream* dir, dir_item& item)
{
    for (;;) {
        while (dir->at < dir->got) {
            auto* d = reinterpret_cast<struct dirent64*>(dir->batch + dir->at);
            dir->at += d->d_reclen;
            dir->next_off = static_cast<std::uint64_t>(d->d_off);
            if (d->d_name[0] == '.')
                continue;
            item.name = d->d_name;
            item.has_info = false;
            // The type from the directory read settles directories, devices, FIFOs and sockets
            // without a stat.
            switch (d->d_type) {
            case DT_REG:
                item.kind = dir_kind::regular;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                item.kind = dir_kind::check;
                break;
            default:
                item.kind = dir_kind::other;
                break;
            }
            return dir_step::item;
        }
        ssize_t got = ::getdents64(dir->fd, dir->batch, sizeof dir->batch);
        if (got == 0)
            return dir_step::end;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return dir_step::failed;
        }
        dir->at = 0;
        dir->got = static_cast<int>(got);
    }
}

// A directory read gives names and types; the size and time take a stat of each entry.
bool dir_read_gives_info()
{
    return false;
}

void dir_close(dir_stream* dir)
{
    if (!dir)
        return;
    int saved = errno;
    ::close(dir->fd);
    dir->fd = -1;
    dir->at = 0;
    dir->got = 0;
    {
        std::lock_guard<std::mutex> held(spare_lock);
        if (spare_count < max_spare) {
            spare[spare_count++] = dir;
            dir = nullptr;
        }
    }
    alloc_delete(dir);
    errno = saved;
}

bool dir_stat(dir_stream* dir, const char* name, file_info& info)
{
    struct stat st;
    if (::fstatat(dir->fd, name, &st, 0) != 0)
        return false;
    fill_info(st, info);
    return true;
}

int dir_open_file(dir_stream* dir, const char* name, dir_kind kind, const file_info* seen,
                  file_info& info)
{
    // O_NOFOLLOW for what the directory called a regular file, should it have become a symlink
    // since; O_NONBLOCK, so that an entry that has become a FIFO cannot make the open hang (it has
    // no effect on a regular file).
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (kind == dir_kind::regular)
        flags |= O_NOFOLLOW;
    int fd = ::openat(dir->fd, name, flags);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    fill_info(st, info);
    if (!info.regular || (seen && !(seen->id == info.id))) {
        ::close(fd);
        return dir_not_article;
    }
    return fd;
}

long dir_file_read(int handle, char* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(handle, buffer, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void dir_file_close(int handle)
{
    ::close(handle);
}
