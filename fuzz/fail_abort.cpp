/*
 * Prints the broken property to stderr, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

void fuzz_fail(const char* property)
{
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}
