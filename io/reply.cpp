#include "io/reply.h"

#include <cstdio>

#include "io/term.h"

int read_key(bool echo)
{
    std::fflush(stdout);
    int key = term_wait_key();
    if (key >= 0 && echo)
        std::putchar(key);
    return key;
}

void read_reply(std::string& reply)
{
    std::fflush(stdout);
    std::string line;
    if (term_read_line(line))
        reply.swap(line);
}
