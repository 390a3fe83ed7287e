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

bool fs_finish(file_ptr& out)
{
    std::FILE* f = out.release();
    if (!f)
        return true;
    bool ok = std::fflush(f) == 0;
    int saved = errno;
    if (ok && std::ferror(f)) {
        // An earlier buffered write failed and its errno is gone; EIO says as much as is known.
        ok = false;
        saved = EIO;
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

bool fs_read_line(std::FILE* in, std::string& line)
{
    line.clear();
    bool any = false, keep = true;
    int c;
    while ((c = ::getc_unlocked(in)) != EOF) {
        any = true;
        if (c == '\n') {
            line.push_back('\n');
            return true;
        }
        if (c == '\0' || line.size() >= line_limit)
            keep = false;
        if (keep)
            line.push_back(static_cast<char>(c));
    }
    return any && !std::ferror(in);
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
