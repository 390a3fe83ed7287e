#include "io/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/progress.h"
#include "io/term.h"

namespace {

bool screen_lost = false;
bool resource_lacked = false;
unsigned long report_count = 0;
int fatal_status = 1;

// The texts of the errno values that the program sets itself or that its calls give, as the
// POSIX host words them, for a C runtime that has none of its own for a value: the Windows one
// knows only the oldest values and says "Unknown error" for the rest.
struct error_text {
    int error;
    const char* text;
};
const error_text own_texts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EEXIST, "File exists"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOSPC, "No space left on device"},
    {EROFS, "Read-only file system"},
    {EPIPE, "Broken pipe"},
    {ERANGE, "Numerical result out of range"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMSGSIZE, "Message too long"},
    {EOVERFLOW, "Value too large for defined data type"},
};

const char* describe(int error)
{
    if (error == errno_not_regular)
        return "Not a regular file";
    const char* text = std::strerror(error);
    if (std::strncmp(text, "Unknown error", 13) == 0)
        for (const error_text& own : own_texts)
            if (own.error == error)
                return own.text;
    return text;
}

} // namespace

void report(const char* text)
{
    int saved = errno;
    if (lacks_resource(saved))
        resource_lacked = true;
    ++report_count;
    progress_erase_shown();
    flush_screen();
    std::fprintf(stderr, "%s: %s\n", text, describe(saved));
    std::fflush(stderr);
    errno = saved;
}

bool lacks_resource(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

bool run_failed()
{
    return resource_lacked;
}

unsigned long reports_made()
{
    return report_count;
}

void fatal(const char* text)
{
    report(text);
    term_restore();
    std::exit(fatal_status);
}

int set_fatal_status(int status)
{
    int old = fatal_status;
    fatal_status = status;
    return old;
}

bool flush_screen()
{
    int saved = errno;
    bool ok = std::fflush(stdout) == 0;
    // A buffered write that failed earlier leaves only the error flag; its errno is gone.
    if (ok && std::ferror(stdout)) {
        ok = false;
        errno = EIO;
    }
    if (!ok && !screen_lost) {
        screen_lost = true;
        report("Can't write standard output");
    }
    errno = saved;
    return !screen_lost;
}
