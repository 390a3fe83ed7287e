/*
 * Flushes pending output before waiting for input and ends the program when a read fails.
 */
#include "io/reply.h"

#include <cstdio>

#include "io/report.h"
#include "io/term.h"

int read_key(bool echo)
{
    flush_screen();
    int key = term_wait_key();
    if (key == -2)
        fatal("Can't read standard input");
    // The -1 of ended input is not echoed.
    if (key >= 0 && echo)
        std::putchar(key);
    return key;
}

void read_reply(std::string& reply)
{
    flush_screen();
    if (term_read_line(reply, reply_limit) == line_read::failed)
        fatal("Can't read standard input");
}
