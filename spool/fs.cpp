// The part of file handling that needs nothing of the host: closing an output file with its
// errors found out.
#include "spool/fs.h"

#include <cerrno>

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
