#include "testing/open_files.h"

#include <dirent.h>

int open_files()
{
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (struct dirent* e = ::readdir(d))
        count += e->d_name[0] != '.';
    ::closedir(d);
    return count - 1; // the listing's own
}
