#include "spool/batch_fetch.h"

#include <cerrno>

// This host has no queue of file requests that one thread can keep full: the caller fetches entry
// by entry on its threads.

void batch_set_engine(batch_engine) {}

long batch_fetch(dir_stream*, const batch_entry*, std::size_t, walk_fetch, int, char*,
                 fetched_entry*)
{
    errno = ENOSYS;
    return -1;
}

long batch_fetch(const std::string&, const batch_entry*, std::size_t, walk_fetch, int, char*,
                 fetched_entry*)
{
    errno = ENOSYS;
    return -1;
}

bool batch_available()
{
    errno = ENOSYS;
    return false;
}
