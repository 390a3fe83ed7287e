// The part of file handling that needs nothing of the host: closing an output file with its
// errors found out, and the reason a creation gives when a removal before it failed.
#include "spool/fs.h"

#include <cerrno>
#include <string>

namespace {

// The path that the last removal could not clear, and why; empty when it could (or nothing was
// there). Only the calling thread removes and creates the output files.
std::string unremoved;
int unremoved_error = 0;

} // namespace

void fs_removal_done(const std::string& path, bool removed)
{
    if (removed || errno == ENOENT) {
        unremoved.clear();
        unremoved_error = 0;
        return;
    }
    unremoved = path;
    unremoved_error = errno;
}

void fs_creation_done(const std::string& path, bool created)
{
    // Something is at the path because the removal left it there: its reason is the real one.
    if (!created && errno == EEXIST && unremoved_error != 0 && path == unremoved)
        errno = unremoved_error;
    unremoved.clear();
    unremoved_error = 0;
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
