// The probe: runs a program inside the sandbox and, once it has ended, appends one line about it
// to standard error, so that a test learns what the pipe or terminal alone cannot tell:
//
//   @@probe exit=N signal=N max_rss_kb=N tmp=name:type,...
//
// exit and signal are the program's own status (not the sandbox's), max_rss_kb its peak resident
// memory, and tmp the entries of /tmp afterwards, sorted, each with its type (f file, d directory,
// l symlink, o other). The probe then ends the way the program did.
//
//   probe PROGRAM [ARG]...
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int passed_over[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

std::string list_tmp()
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            char type = 'o';
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(st.st_mode)   ? 'f'
                       : S_ISDIR(st.st_mode) ? 'd'
                       : S_ISLNK(st.st_mode) ? 'l'
                                             : 'o';
            names.push_back(name + ":" + type);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names)
        all += (all.empty() ? "" : ",") + n;
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("probe: no program given\n", stderr);
        return 2;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        std::perror("probe: exec");
        ::_exit(127);
    }
    // The terminal's signals reach the probe too; it outlives the program to report on it.
    for (int sig : passed_over)
        std::signal(sig, SIG_IGN);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) {
        std::perror("probe: wait");
        return 2;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::fprintf(stderr, "@@probe exit=%d signal=%d max_rss_kb=%ld tmp=%s\n", code, sig,
                 usage.ru_maxrss, list_tmp().c_str());
    std::fflush(stderr);
    if (sig != 0) {
        std::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return code < 0 ? 1 : code;
}
