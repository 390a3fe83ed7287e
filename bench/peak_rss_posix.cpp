// Runs one command and prints how long it took and how much memory it held at most:
//
//   peak_rss [--in FILE] [--out FILE] -- COMMAND [ARG]...
//
// prints "WALL_NS USER_NS SYS_NS MAXRSS_KB STATUS VOLUNTARY INVOLUNTARY" on one line of standard
// output, where the times are the command's wall time (fork to reap) and its user and system CPU
// time, MAXRSS_KB its peak resident set from wait4, STATUS its exit status (128 + the signal when
// one ended it), and the last two its context switches from wait4: voluntary (a thread waited,
// for a lock, a wake-up or the disk) and involuntary (the scheduler took its CPU away).
// The command reads FILE given with --in (default: this program's standard input) and writes its
// standard output to the FILE given with --out (default /dev/null), truncated first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t now_ns()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ns_of(const struct timeval& tv)
{
    return static_cast<std::int64_t>(tv.tv_sec) * 1000000000 + tv.tv_usec * 1000;
}

int usage()
{
    std::fputs("usage: peak_rss [--in FILE] [--out FILE] -- COMMAND [ARG]...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* in = nullptr;
    const char* out = "/dev/null";
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in") == 0 && i + 1 < argc)
            in = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else
            return usage();
    }
    if (i >= argc)
        return usage();

    int in_fd = in ? ::open(in, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    int out_fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in_fd < 0 || out_fd < 0) {
        std::perror("peak_rss: can't open the command's input or output");
        return 2;
    }
    std::fflush(stdout);
    std::int64_t start = now_ns();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        ::dup2(in_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::execvp(argv[i], argv + i);
        std::perror("peak_rss: exec");
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (::wait4(pid, &status, 0, &ru) != pid) {
        std::perror("peak_rss: wait4");
        return 2;
    }
    std::int64_t wall = now_ns() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %lld %lld %ld %d %ld %ld\n", static_cast<long long>(wall),
                static_cast<long long>(ns_of(ru.ru_utime)),
                static_cast<long long>(ns_of(ru.ru_stime)), ru.ru_maxrss, code, ru.ru_nvcsw,
                ru.ru_nivcsw);
    return 0;
}
