#include "testing/stdin_file.h"

#include <fcntl.h>
#include <io.h>

// Descriptor 0 follows the redirection, and with it the standard input handle that the terminal
// code asks the console about.
int stdin_redirect(const std::string& file)
{
    int saved = ::_dup(0);
    int from = ::_open(file.c_str(), _O_RDONLY | _O_BINARY);
    ::_dup2(from, 0);
    ::_close(from);
    return saved;
}

void stdin_restore(int saved)
{
    ::_dup2(saved, 0);
    ::_close(saved);
}
