// The parts of file handling that need nothing of the host: closing an output file with its
// errors found out, and reading the pointer file line by line.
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

bool fs_read_line(std::FILE* in, std::string& line)
{
    line.clear();
    bool any = false, keep = true;
    int c;
    while ((c = std::getc(in)) != EOF) {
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
