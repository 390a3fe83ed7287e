#include "spool/fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/report.h"

namespace {

// Closes `fd` and leaves `error` in errno.
void close_failed(int fd, int error)
{
    ::close(fd);
    errno = error;
}

// A stream over `fd`, which it then owns; closes `fd` when that fails.
file_ptr stream_over(int fd)
{
    std::FILE* f = ::fdopen(fd, "r");
    if (!f)
        close_failed(fd, errno);
    return file_ptr(f);
}

int kind_error(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? EISDIR : errno_not_regular;
}

} // namespace

file_ptr fs_open_read(const std::string& path)
{
    // The kind is looked at before the open, so that a device is never opened at all, and again
    // through the handle, for a file swapped in between. O_NONBLOCK keeps the open of a FIFO
    // swapped in from waiting for a writer; the stream reads in blocking mode again.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = kind_error(st);
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, &st) != 0) {
        close_failed(fd, errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close_failed(fd, kind_error(st));
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_failed(fd, errno);
        return nullptr;
    }
    return stream_over(fd);
}

file_ptr fs_open_bytes(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close_failed(fd, EISDIR);
        return nullptr;
    }
    return stream_over(fd);
}

file_ptr fs_create_new(const std::string& path)
{
    // O_EXCL with O_NOFOLLOW: /tmp is writable by everyone, and whatever another user planted at
    // the path between our removal and this call makes the creation fail instead of being used.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0644);
    fs_creation_done(path, fd >= 0);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
    }
    return file_ptr(f);
}

bool fs_remove(const std::string& path)
{
    // unlink, not remove(): a directory planted at the path must stay and make the creation fail.
    bool ok = ::unlink(path.c_str()) == 0;
    fs_removal_done(path, ok);
    return ok;
}
