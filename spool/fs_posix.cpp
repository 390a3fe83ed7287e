#include "spool/fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/leftover.h"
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

bool fs_out_open(out_file& out, const std::string& path)
{
    out = out_file{};
    out.path = &path;
    // A directory at the path would make the rename at the end fail: said now, before the walk.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // O_EXCL with O_NOFOLLOW: /tmp is writable by everyone, and whatever another user planted at
    // the name makes the creation fail instead of being used; another name is tried.
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < temp_attempts; ++attempt) {
        if (!fs_temp_name(out, attempt))
            break;
        fd =
            ::open(out.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        out.temp[0] = '\0';
        return false;
    }
    out.fd = fd;
    out.slot = leftover_hold(out.temp);
    if (out.slot < 0) {
        fs_out_discard(out);
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool fs_write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fs_close_fd(int fd)
{
    return ::close(fd) == 0;
}

bool fs_replace(const char* temp, const std::string& path)
{
    return ::rename(temp, path.c_str()) == 0;
}

void fs_remove_temp(const char* temp)
{
    ::unlink(temp);
}
