#include "testing/sandbox.h"

#include "testing/temp_spool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

long long now_ms()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::vector<std::string> sandbox_argv(const sandbox_opts& opts)
{
    std::vector<std::string> argv = {"bash", std::string(SPINDREL_SOURCE_DIR) + "/tools/sandbox"};
    if (!opts.spool.empty())
        argv.insert(argv.end(), {"--spool", opts.spool});
    if (!opts.tmp.empty())
        argv.insert(argv.end(), {"--tmp", opts.tmp});
    else if (!opts.tmp_size.empty())
        argv.insert(argv.end(), {"--tmp-size", opts.tmp_size});
    if (opts.as_user)
        argv.push_back("--as-user");
    argv.insert(argv.end(), {"--ro-bind", SPINDREL_BINARY, "/sut/spindrel", "--"});
    if (opts.command.empty())
        argv.push_back("/sut/spindrel");
    else
        argv.insert(argv.end(), opts.command.begin(), opts.command.end());
    return argv;
}

[[noreturn]] void exec_sandbox(const sandbox_opts& opts)
{
    std::vector<std::string> args = sandbox_argv(opts);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("TZ", opts.tz.c_str(), 1);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
}

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void fill_status(run_result& r, int status)
{
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
}

// Waits for `pid` until the deadline; kills its process group when time runs out.
void reap(int pid, long long deadline, run_result& r)
{
    int status = 0;
    for (;;) {
        int got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            fill_status(r, status);
            return;
        }
        if (got < 0)
            return;
        if (now_ms() > deadline) {
            r.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        ::usleep(2000);
    }
}

} // namespace

sandbox_opts sandbox_for(const std::string& root)
{
    sandbox_opts opts;
    opts.spool = root + "/spool";
    opts.tmp = root + "/tmp";
    return opts;
}

run_result run_piped(const sandbox_opts& opts, const std::string& input, int timeout_ms)
{
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        return {};
    int pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        exec_sandbox(opts);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    set_nonblocking(in[1]);
    run_result r;
    std::size_t written = 0;
    int to_child = in[1];
    if (input.empty()) {
        ::close(to_child);
        to_child = -1;
    }
    long long deadline = now_ms() + timeout_ms;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        long long left = deadline - now_ms();
        if (left <= 0)
            break;
        ::poll(fds, to_child >= 0 ? 3 : 2, static_cast<int>(left < 200 ? left : 200));
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN)
                written = input.size();
            if (written == input.size()) {
                ::close(to_child);
                to_child = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? out_open : err_open;
            if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                open = false;
        }
    }
    if (to_child >= 0)
        ::close(to_child);
    ::close(out[0]);
    ::close(err[0]);
    reap(pid, out_open || err_open ? 0 : deadline, r);
    return r;
}

pty_session::pty_session(const sandbox_opts& opts)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return;
    std::string slave = ::ptsname(master);
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
    struct termios t;
    ::tcgetattr(master, &t);
    before.assign(reinterpret_cast<unsigned char*>(&t),
                  reinterpret_cast<unsigned char*>(&t) + sizeof t);
    pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int fd = ::open(slave.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (fd > STDERR_FILENO)
            ::close(fd);
        exec_sandbox(opts);
    }
}

pty_session::~pty_session()
{
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        ::close(master);
}

bool pty_session::expect(const std::string& text, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    char buf[4096];
    for (;;) {
        std::size_t at = screen.find(text, seen);
        if (at != std::string::npos) {
            seen = at + text.size();
            return true;
        }
        long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        struct pollfd pfd = {master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return false; // the program has gone
        screen.append(buf, static_cast<std::size_t>(n));
    }
}

bool pty_session::wait_key_mode(int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        struct termios t;
        if (::tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO))
            return true;
        ::usleep(2000);
    }
    return false;
}

void pty_session::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

run_result pty_session::finish(int timeout_ms)
{
    run_result r;
    long long deadline = now_ms() + timeout_ms;
    char buf[4096];
    // The read fails with EIO once every process that held the terminal has closed it.
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd pfd = {master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, static_cast<std::size_t>(n));
    }
    reap(pid, deadline, r);
    pid = -1;
    r.out = screen;
    return r;
}

namespace {

// utime + stime of `pid` and, through /proc's children lists, of all its descendants.
long tree_ticks(int pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::stol(field);
    std::istringstream kids(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (int kid; kids >> kid;)
        ticks += tree_ticks(kid);
    return ticks;
}

} // namespace

long pty_session::cpu_ticks() const
{
    return tree_ticks(pid);
}

bool pty_session::settings_as_before() const
{
    struct termios t;
    if (::tcgetattr(master, &t) != 0 || before.size() != sizeof t)
        return false;
    const auto* b = reinterpret_cast<const struct termios*>(before.data());
    return t.c_iflag == b->c_iflag && t.c_oflag == b->c_oflag && t.c_cflag == b->c_cflag &&
           t.c_lflag == b->c_lflag && std::memcmp(t.c_cc, b->c_cc, sizeof t.c_cc) == 0;
}
