#include "engine/budget.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Open files beyond this many are never counted: the walk holds far fewer at once.
constexpr int budget_reach = 4096;

} // namespace

// One poll over the descriptors below the limit tells which are open: a closed one comes back
// as POLLNVAL.
int budget_open_files()
{
    struct rlimit limit;
    int most = budget_reach;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t{budget_reach})
        most = static_cast<int>(limit.rlim_cur);
    // The walk's thread alone asks, between walks.
    static pollfd fds[budget_reach];
    for (int fd = 0; fd < most; ++fd)
        fds[fd] = pollfd{fd, 0, 0};
    int open = 0;
    if (::poll(fds, static_cast<nfds_t>(most), 0) < 0)
        return most / 2; // cannot tell: assume half of them are taken
    for (int fd = 0; fd < most; ++fd)
        if (!(fds[fd].revents & POLLNVAL))
            ++open;
    return most - open;
}

void budget_prepare(int files)
{
    struct rlimit limit;
    if (files <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    long most = std::min<long>(budget_reach, static_cast<long>(limit.rlim_cur));
    long open_now = most - budget_open_files();
    long want = std::min<long>(static_cast<long>(limit.rlim_cur) - 1, open_now + files);
    // A copy of a standard stream at the highest place wanted grows the table; closing it keeps
    // the table as grown.
    for (int fd = 0; fd <= 2; ++fd) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(want));
        if (copy >= 0) {
            ::close(copy);
            return;
        }
    }
}
