// The parts of file handling that need nothing of the host: closing an output file with its
// errors found out, and reading the pointer file line by line.
#include "spool/fs.h"

#include <cerrno>

#include "io/line_cut.h"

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
    line_cut cut{.limit = line_limit};
    bool any = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            line.push_back('\n');
            return true;
        }
        line_cut_take(cut, line, static_cast<char>(c));
    }
    return any && !std::ferror(in);
}
