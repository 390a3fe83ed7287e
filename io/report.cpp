#include "io/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/term.h"

namespace {

bool screen_lost = false;
bool resource_lacked = false;
unsigned long report_count = 0;
int fatal_status = 1;

const char* describe(int error)
{
    return error == errno_not_regular ? "Not a regular file" : std::strerror(error);
}

} // namespace

void report(const char* text)
{
    int saved = errno;
    if (lacks_resource(saved))
        resource_lacked = true;
    ++report_count;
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
