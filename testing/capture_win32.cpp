#include "testing/capture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The capture files are opened in binary mode, so that they hold the bytes the program wrote,
// as a POSIX capture does.
int capture_redirect(int fd, const std::string& file)
{
    int saved = ::_dup(fd);
    int to =
        ::_open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ::_dup2(to, fd);
    ::_close(to);
    return saved;
}

void capture_restore(int fd, int saved)
{
    ::_dup2(saved, fd);
    ::_close(saved);
}
