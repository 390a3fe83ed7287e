/*
 * Swaps descriptor 0 with dup2, so the stdin stream keeps its descriptor number while its source
 * changes.
 */
#include "testing/stdin_file.h"

#include <fcntl.h>
#include <unistd.h>

int stdin_redirect(const std::string& file)
{
    int saved = ::dup(STDIN_FILENO);
    int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::dup2(from, STDIN_FILENO);
    ::close(from);
    return saved;
}

void stdin_restore(int saved)
{
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}
