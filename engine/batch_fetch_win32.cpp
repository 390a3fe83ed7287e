#include "engine/batch_fetch.h"

#include <cerrno>

// This host has no way to announce reads ahead of waiting for them: the caller fetches entry by
// entry on its threads.
long batch_fetch(batch_run&)
{
    errno = ENOSYS;
    return -1;
}
