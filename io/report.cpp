#include "io/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/term.h"

void report(const char* text)
{
    int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(saved));
    std::fflush(stderr);
    errno = saved;
}

void fatal(const char* text)
{
    report(text);
    term_restore();
    std::exit(1);
}
