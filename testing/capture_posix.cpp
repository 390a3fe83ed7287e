/*
 * Swaps a descriptor for a file with dup2, keeping a duplicate to restore from.
 */
#include "testing/capture.h"

#include <fcntl.h>
#include <unistd.h>

int capture_redirect(int fd, const std::string& file)
{
    int saved = ::dup(fd);
    // The copy that dup2 makes drops close-on-exec, so a program started during the capture still
    // inherits `fd`.
    int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(to, fd);
    ::close(to);
    return saved;
}

void capture_restore(int fd, int saved)
{
    ::dup2(saved, fd);
    ::close(saved);
}
