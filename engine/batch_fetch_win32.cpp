#include "engine/batch_fetch.h"

#include <cerrno>

// This host has no way to announce reads ahead of waiting for them: the caller fetches entry by
// entry on its threads.
long batch_fetch(dir_stream*, const dir_item*, std::size_t, int, char*, fetched_entry*, batch_memo&)
{
    errno = ENOSYS;
    return -1;
}
