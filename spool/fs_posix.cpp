#include "spool/fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

file_ptr fs_open_read(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "r");
    if (!f) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file_ptr(f);
}

file_ptr fs_open_bytes(const std::string& path)
{
    return fs_open_read(path);
}

file_ptr fs_create_new(const std::string& path)
{
    // O_EXCL with O_NOFOLLOW: /tmp is writable by everyone, and whatever another user planted at
    // the path between our removal and this call makes the creation fail instead of being used.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0644);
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
    return ::unlink(path.c_str()) == 0;
}

long fs_read(int handle, char* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(handle, buffer, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void fs_close(int handle)
{
    ::close(handle);
}
