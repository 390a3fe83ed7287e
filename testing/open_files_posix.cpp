#include "testing/open_files.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The descriptors in the table of task `tid` (a thread of this process), those from `from` up.
int count_fds(const std::string& tid, int from)
{
    int count = 0;
    DIR* d = ::opendir(("/proc/self/task/" + tid + "/fd").c_str());
    if (!d)
        return 0;
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) >= from)
            ++count;
    ::closedir(d);
    return count - (tid == std::to_string(::getpid()) ? 1 : 0); // the listing's own
}

// Whether tasks a and b share one table of files; false when the host cannot tell.
bool same_table(pid_t a, pid_t b)
{
    return ::syscall(SYS_kcmp, a, b, KCMP_FILES, 0, 0) == 0;
}

} // namespace

int open_files()
{
    // The process's own table, whole, and each table a thread has of its own, but for the
    // standard streams that every such table keeps.
    pid_t self = ::getpid();
    int count = count_fds(std::to_string(self), 0);
    std::vector<pid_t> seen = {self};
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return count;
    while (struct dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        bool counted = false;
        for (pid_t other : seen)
            if (other == tid || same_table(other, tid)) {
                counted = true;
                break;
            }
        if (counted)
            continue;
        seen.push_back(tid);
        count += count_fds(e->d_name, 3);
    }
    ::closedir(tasks);
    return count;
}
