#include "engine/dir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/alloc.h"

// A directory read in batches: large ones keep getdents calls rare even in a group of hundreds
// of thousands of files, while several streams open at once still cost little memory. A stream
// opened for its files only has no batch: the walk's threads each keep several such open.
constexpr std::size_t batch_bytes = 16 * 1024;
struct dir_batch {
    alignas(16) char bytes[batch_bytes];
};

struct dir_stream {
    int fd = -1;
    int at = 0;                 // the next entry in `batch`
    int got = 0;                // bytes of entries in `batch`
    std::uint64_t next_off = 0; // where the entry after the last one read lies in the directory
    dir_batch* batch = nullptr; // null in a stream opened for its files only
};

namespace {

void fill_info(const struct stat& st, file_info& info)
{
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime = st.st_mtim.tv_sec;
    info.id.device = static_cast<std::uint64_t>(st.st_dev);
    info.id.node = static_cast<std::uint64_t>(st.st_ino);
    info.links = st.st_nlink > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(st.st_nlink);
    info.via_link = false;
}

// Closed streams and their batches are kept for the next opens: the walk's threads open
// directories in turn, and memory freed by one thread and allocated anew by another would leave
// each thread's heap holding blocks of its own, so that the memory would grow with the number
// of directories. The kept batches are those of the directories listed at once; the streams
// also those that the walk's threads keep open for the files in them.
//
// Each kept one lies in a slot of its own, taken by swapping the slot empty and given back by
// filling an empty one, with no lock: a lock held for every open and close, by many threads
// that each open a directory at a high rate on a spool of many small groups, was what
// those threads spent most on after the kernel. Each thread looks from a slot of its own
// (from where its stack lies), so that threads seldom meet on one.
constexpr std::size_t max_spare_streams = 1024;
constexpr std::size_t max_spare_batches = 64;
// Plain arrays, never destroyed: the program may end mid-walk.
std::atomic<dir_stream*> spare_streams[max_spare_streams];
std::atomic<dir_batch*> spare_batches[max_spare_batches];

// Where the calling thread starts to look among N slots.
template <std::size_t N> std::size_t first_slot()
{
    int here = 0;
    auto page = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here) >> 12);
    return static_cast<std::size_t>((page * 0x9E3779B97F4A7C15u) >> 40) % N;
}

template <typename T, std::size_t N> T* take_spare(std::atomic<T*> (&spare)[N])
{
    std::size_t from = first_slot<N>();
    for (std::size_t k = 0; k < N; ++k) {
        std::atomic<T*>& slot = spare[(from + k) % N];
        if (!slot.load(std::memory_order_relaxed))
            continue;
        if (T* kept = slot.exchange(nullptr, std::memory_order_acquire))
            return kept;
    }
    return alloc_new<T>();
}

template <typename T, std::size_t N> void give_spare(T* made, std::atomic<T*> (&spare)[N])
{
    std::size_t from = first_slot<N>();
    for (std::size_t k = 0; k < N; ++k) {
        std::atomic<T*>& slot = spare[(from + k) % N];
        T* empty = nullptr;
        if (!slot.load(std::memory_order_relaxed) &&
            slot.compare_exchange_strong(empty, made, std::memory_order_release,
                                         std::memory_order_relaxed))
            return;
    }
    alloc_delete(made);
}

// Keeps `want` of one kind of spare, at most N.
template <typename T, std::size_t N> bool keep_spares(std::atomic<T*> (&spare)[N], int want)
{
    std::size_t keep = want < 0 ? 0 : static_cast<std::size_t>(want);
    if (keep > N)
        keep = N;
    std::size_t count = 0;
    for (std::atomic<T*>& slot : spare) {
        if (!slot.load(std::memory_order_relaxed))
            continue;
        if (count < keep) {
            ++count;
            continue;
        }
        alloc_delete(slot.exchange(nullptr, std::memory_order_acquire));
    }
    for (std::atomic<T*>& slot : spare) {
        if (count >= keep)
            break;
        if (slot.load(std::memory_order_relaxed))
            continue;
        T* made = alloc_new<T>();
        if (!made)
            return false;
        T* empty = nullptr;
        if (slot.compare_exchange_strong(empty, made, std::memory_order_release,
                                         std::memory_order_relaxed))
            ++count;
        else
            alloc_delete(made);
    }
    return count >= keep;
}

// Opens `path` as a stream, with a batch to read its entries into when `listed`.
dir_stream* open_stream(const std::string& path, bool listed)
{
    int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    dir_stream* dir = take_spare(spare_streams);
    dir_batch* batch = listed && dir ? take_spare(spare_batches) : nullptr;
    if (!dir || (listed && !batch)) {
        if (dir)
            give_spare(dir, spare_streams);
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    dir->fd = fd;
    dir->at = 0;
    dir->got = 0;
    dir->next_off = 0;
    dir->batch = batch;
    return dir;
}

} // namespace

bool dir_keep(int listed, int others)
{
    return keep_spares(spare_batches, listed) && keep_spares(spare_streams, listed + others);
}

dir_stream* dir_open(const std::string& path)
{
    return open_stream(path, true);
}

dir_stream* dir_open_files(const std::string& path)
{
    return open_stream(path, false);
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
            auto* d = reinterpret_cast<struct dirent64*>(dir->batch->bytes + dir->at);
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
        if (!dir->batch) {
            errno = EBADF; // opened for its files only
            return dir_step::failed;
        }
        ssize_t got = ::getdents64(dir->fd, dir->batch->bytes, batch_bytes);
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

void dir_close(dir_stream* dir)
{
    if (!dir)
        return;
    int saved = errno;
    ::close(dir->fd);
    dir->fd = -1;
    if (dir->batch)
        give_spare(dir->batch, spare_batches);
    dir->batch = nullptr;
    give_spare(dir, spare_streams);
    errno = saved;
}

// The entry itself first: for all but a symlink that one call is the whole stat, and a symlink
// is then followed.
bool dir_stat(dir_stream* dir, const char* name, file_info& info)
{
    struct stat st;
    if (::fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    bool link = S_ISLNK(st.st_mode);
    if (link && ::fstatat(dir->fd, name, &st, 0) != 0)
        return false;
    fill_info(st, info);
    info.via_link = link;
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

bool dir_path_identity(const std::string& path, file_id& id)
{
    struct stat st;
    if (::stat(path.empty() ? "/" : path.c_str(), &st) != 0)
        return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.node = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// Each link's text is read and taken from the link's own directory, as the kernel takes it, until
// the path names no link: its last name is then the file's own, in the directory before it.
// Everything lies in buffers on the stack: nothing is allocated.
bool dir_link_home(const std::string& dir, const char* name, file_id& home, bool& listed)
{
    constexpr std::size_t room = 2 * PATH_MAX;
    char at[room];
    char text[PATH_MAX];
    std::size_t name_size = std::strlen(name);
    if (dir.size() + 1 + name_size >= room) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(at, dir.data(), dir.size());
    at[dir.size()] = '/';
    std::memcpy(at + dir.size() + 1, name, name_size + 1);
    for (int hop = 0; hop < 40; ++hop) {
        ssize_t size = ::readlink(at, text, sizeof text);
        if (size < 0)
            return false;
        if (static_cast<std::size_t>(size) >= sizeof text) {
            errno = ENAMETOOLONG;
            return false;
        }
        // A relative text is taken from the directory of the link: what precedes its last "/".
        std::size_t keep = 0;
        if (text[0] != '/') {
            const char* slash = std::strrchr(at, '/');
            keep = slash ? static_cast<std::size_t>(slash - at) + 1 : 0;
        }
        if (keep + static_cast<std::size_t>(size) >= room) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(at + keep, text, static_cast<std::size_t>(size));
        at[keep + static_cast<std::size_t>(size)] = '\0';
        struct stat st;
        if (::lstat(at, &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            continue;
        char* slash = std::strrchr(at, '/');
        const char* own = slash ? slash + 1 : at;
        listed = own[0] != '.' && own[0] != '\0';
        if (slash == at) {
            at[1] = '\0';
        } else if (slash) {
            *slash = '\0';
        } else {
            at[0] = '.';
            at[1] = '\0';
        }
        return dir_path_identity(at, home);
    }
    errno = ELOOP;
    return false;
}
