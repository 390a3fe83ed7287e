/*
 * Ends the process when a protocol_check fails, once the message is out.
 */
#include "engine/check.h"

#include <cstdio>
#include <cstdlib>

void protocol_failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: the walk's protocol is broken: %s\n", file, line, condition);
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
