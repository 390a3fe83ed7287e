#include "testing/open_files.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The descriptors in the table of task `tid` (a thread of this process), those from `from` up
// and below the open-file limit (valgrind keeps its own above it, in every table).
int count_fds(const std::string& tid, int from)
{
    struct rlimit limit;
    long below =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long>(limit.rlim_cur) : 1L << 30;
    int count = 0;
    DIR* d = ::opendir(("/proc/self/task/" + tid + "/fd").c_str());
    if (!d)
        return 0;
    while (struct dirent* e = ::readdir(d)) {
        long fd = std::atol(e->d_name);
        if (e->d_name[0] != '.' && fd >= from && fd < below)
            ++count;
    }
    ::closedir(d);
    return count - (tid == std::to_string(::getpid()) ? 1 : 0); // the listing's own
}

// Whether tasks a and b share one table of files: 1, 0, or -1 when the host cannot tell (a
// system call filter, or valgrind).
int same_table(pid_t a, pid_t b)
{
    long order = ::syscall(SYS_kcmp, a, b, KCMP_FILES, 0, 0);
    return order < 0 ? -1 : order == 0;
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
        for (pid_t other : seen) {
            int same = other == tid ? 1 : same_table(other, tid);
            if (same < 0) {
                // Tables that cannot be told apart: the process's own is all there is to count.
                ::closedir(tasks);
                return count;
            }
            if (same == 1) {
                counted = true;
                break;
            }
        }
        if (counted)
            continue;
        seen.push_back(tid);
        count += count_fds(e->d_name, 3);
    }
    ::closedir(tasks);
    return count;
}
