#include "testing/entries.h"

// Wine makes no symbolic links and Windows has no FIFOs in a directory.
bool add_host_kinds(const std::string&, const std::string&, const std::string&)
{
    return false;
}
