/*
 * Runs a program in a sandbox for a test, either on three pipes or on a pseudo-terminal.
 * sandbox_argv turns the options into one command line, which exec_sandbox runs in a forked child.
 * run_piped feeds the input and collects both outputs in one poll loop; pty_session puts a session
 * leader between the test and the sandbox and gathers what the terminal shows in `screen`, which
 * expect searches and finish returns. Both ways end in reap, which waits or kills by a deadline on
 * the monotonic clock, and, if a probe was asked for, in take_probe, which moves its line into the
 * report.
 */
#include "testing/sandbox.h"

#include "testing/temp_spool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

// Copies /fixture onto /spool, each directory's files in falling name order, then the symbolic
// links and FIFOs as they are, then runs the command that follows.
const char* const copy_fixture =
    "cd /fixture && find . -type d | LC_ALL=C sort | while read -r d; do mkdir -p \"/spool/$d\"; "
    "done && find . -type f | LC_ALL=C sort -r | while read -r f; do cp -p \"$f\" \"/spool/$f\"; "
    "done && find . ! -type d ! -type f | while read -r f; do cp -a \"$f\" \"/spool/$f\"; "
    "done && cd / && exec \"$@\"";

// Builds the line from the outside in: the wrapper and its options, "--", the fixture copy, the
// limits, the CPU choice, the probe, valgrind and at last the program. Each part runs what follows
// it, so moving a push changes what a limit or the probe applies to.
std::vector<std::string> sandbox_argv(const sandbox_opts& opts)
{
    std::vector<std::string> argv = {"bash", std::string(SPINDREL_SOURCE_DIR) + "/tools/sandbox"};
    // Needs windows_ready() to be true: getenv gives null for an unset variable, and no
    // std::string can be made from that.
    if (opts.windows)
        argv = {"bash",
                std::string(SPINDREL_SOURCE_DIR) + "/tools/wine-sandbox",
                std::getenv("SPINDREL_WINE_DIR"),
                "--ro-bind",
                std::getenv("SPINDREL_WINDOWS_EXE"),
                "/sut/spindrel.exe"};
    if (!opts.fixture.empty())
        argv.insert(argv.end(), {"--ro-bind", opts.fixture, "/fixture"});
    if (!opts.spool.empty())
        argv.insert(argv.end(), {"--spool", opts.spool});
    if (!opts.tmp.empty())
        argv.insert(argv.end(), {"--tmp", opts.tmp});
    if (!opts.tmp.empty() && opts.tmp_read_only)
        argv.push_back("--tmp-read-only");
    else if (!opts.tmp_size.empty())
        argv.insert(argv.end(), {"--tmp-size", opts.tmp_size});
    if (opts.as_user)
        argv.push_back("--as-user");
    argv.insert(argv.end(), {"--ro-bind", SPINDREL_BINARY, "/sut/spindrel", "--ro-bind",
                             SPINDREL_PROBE, "/sut/probe"});
    const char* logs = std::getenv("SPINDREL_VALGRIND_LOGS");
    bool memcheck = under_memcheck();
    if (memcheck)
        argv.insert(argv.end(), {"--bind", logs, "/memcheck"});
    argv.push_back("--");
    // The last "sh" becomes $0 of the script, so its "$@" is exactly what is appended after this.
    if (!opts.fixture.empty())
        argv.insert(argv.end(), {"sh", "-c", copy_fixture, "sh"});
    // A command of the test's own leaves out the limits, CPU choice, probe, valgrind and args
    // below, but the fixture copy still runs before it.
    if (!opts.command.empty()) {
        argv.insert(argv.end(), opts.command.begin(), opts.command.end());
        return argv;
    }
    if (opts.windows) {
        argv.insert(argv.end(), {"wine", "/sut/spindrel.exe"});
        argv.insert(argv.end(), opts.args.begin(), opts.args.end());
        return argv;
    }
    if (!opts.limits.empty()) {
        argv.push_back("prlimit");
        argv.insert(argv.end(), opts.limits.begin(), opts.limits.end());
        argv.push_back("--");
    }
    if (!opts.cpus.empty())
        argv.insert(argv.end(), {"taskset", "-c", opts.cpus});
    if (opts.probe)
        argv.push_back("/sut/probe");
    // valgrind's own scratch files go to the log directory, so that /tmp holds only what the
    // program wrote.
    if (memcheck)
        argv.insert(argv.end(), {"/usr/bin/env", "TMPDIR=/memcheck", "/usr/bin/valgrind",
                                 "--error-exitcode=99", "--leak-check=full",
                                 "--errors-for-leak-kinds=definite", "--show-possibly-lost=no",
                                 "--vgdb=no", "--log-file=/memcheck/spindrel.%p.log"});
    argv.push_back("/sut/spindrel");
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    return argv;
}

// Takes the probe's line out of `text` and reads it into `probe`.
void take_probe(std::string& text, probe_report& probe)
{
    // The probe writes after its program has ended, so the last match is taken, even if the
    // program printed the same mark.
    std::size_t at = text.rfind("@@probe ");
    if (at == std::string::npos)
        return;
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    text.erase(at, end == std::string::npos ? end : end + 1 - at);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // sscanf does not count %n in its result, so three matched numbers do not prove that "tmp="
    // was there too; a value still 0 shows that it was not.
    int used = 0;
    if (std::sscanf(line.c_str(), "@@probe exit=%d signal=%d max_rss_kb=%ld tmp=%n",
                    &probe.exit_code, &probe.signal, &probe.max_rss_kb, &used) < 3 ||
        used == 0)
        return;
    probe.tmp = line.substr(static_cast<std::size_t>(used));
    probe.seen = true;
}

[[noreturn]] void exec_sandbox(const sandbox_opts& opts)
{
    std::vector<std::string> args = sandbox_argv(opts);
    // These point into the strings of `args`, which must stay unchanged until execvp.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("TZ", opts.tz.c_str(), 1);
    // The tests ignore SIGPIPE for their own writes; the program must start as a shell starts it.
    std::signal(SIGPIPE, SIG_DFL);
    // The flag belongs to the open file, not the descriptor, so it lasts through exec; on a
    // terminal, where the standard streams are copies of one descriptor, it covers output too.
    if (opts.nonblocking_input)
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
}

volatile pid_t session_job = 0;

// The leader hands a signal sent to it on to the whole job, as a shell hands on a hangup.
void pass_to_job(int sig)
{
    ::kill(-session_job, sig);
}

// Plays the part of a job-control shell on the session's terminal: the sandbox runs as a job in
// a process group of its own in the terminal's foreground, so the terminal's signals reach it
// and not this leader; the leader waits for the job and for every process that the job leaves
// behind (it is their subreaper), so the terminal never hangs up on a program that is still
// running; then it ends the way the job did.
[[noreturn]] void lead_session(const sandbox_opts& opts)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Nothing is written to this pipe: the job's read returns 0 once the last write end is closed.
    // That is why the job closes its own copy first, and the leader closes go[1] only after it has
    // handed over the terminal and set its handlers.
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0)
        std::_Exit(127);
    pid_t job = ::fork();
    if (job == 0) {
        // Wait until the job is the terminal's foreground, or its first terminal call would stop
        // it.
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR)
            ;
        exec_sandbox(opts);
    }
    ::close(go[0]);
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    // Must be set before the handlers go in: with 0, pass_to_job would signal the leader's own
    // group, itself included.
    session_job = job;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        std::signal(sig, pass_to_job);
    ::close(go[1]);
    int status = 0, job_status = 0;
    for (;;) {
        pid_t got = ::wait(&status);
        if (got == job)
            job_status = status;
        if (got < 0 && errno != EINTR)
            break;
    }
    // The leader may still have pass_to_job installed for this signal, so the default comes back
    // first, or the kill would not end it.
    if (WIFSIGNALED(job_status)) {
        std::signal(WTERMSIG(job_status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(job_status));
    }
    std::_Exit(WIFEXITED(job_status) ? WEXITSTATUS(job_status) : 127);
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
        // A deadline of 0, which run_piped passes when an output is still open, kills at the first
        // turn unless the child has ended already. After a kill only timed_out is recorded, not
        // the status.
        if (now_ms() > deadline) {
            r.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        ::usleep(2000);
    }
}

// utime + stime of `pid` and, through /proc's children lists, of all its descendants.
long tree_ticks(int pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and ")", so the fields are counted from the last
    // one: in "7 (a) b) S 1" they start at S.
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

bool windows_ready()
{
    const char* exe = std::getenv("SPINDREL_WINDOWS_EXE");
    const char* dir = std::getenv("SPINDREL_WINE_DIR");
    // A variable that is set but empty counts as unset.
    return exe && *exe && dir && *dir;
}

bool under_memcheck()
{
    const char* logs = std::getenv("SPINDREL_VALGRIND_LOGS");
    return logs && *logs;
}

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
    // The dup2 copies lose the close-on-exec flag while the originals keep it, so the program
    // holds no spare write end that would keep its own input from ending.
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
    // A blocking write of a long input could wait for a program that itself waits for its output
    // to be read; this way each write takes what fits and the loop goes on reading.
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
            // An error such as EPIPE means that nobody reads the input any more: the rest counts
            // as written, so that the pipe is closed below.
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
    if (opts.probe)
        take_probe(r.err, r.probe);
    return r;
}

pty_session::pty_session(const sandbox_opts& opts) : probed(opts.probe)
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
    if (opts.suspend_key_off) {
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        ::tcsetattr(master, TCSANOW, &t);
    }
    // Taken after the suspend key is changed, so settings_as_before compares with what the program
    // was started on.
    before.assign(reinterpret_cast<unsigned char*>(&t),
                  reinterpret_cast<unsigned char*>(&t) + sizeof t);
    pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // setsid must come first: only a session leader without a terminal can take this one with
        // TIOCSCTTY.
        int fd = ::open(slave.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (fd > STDERR_FILENO)
            ::close(fd);
        lead_session(opts);
    }
}

pty_session::~pty_session()
{
    // Only the leader's group is killed directly; the job is in another one, and the kernel sends
    // the foreground group a hangup when the leader dies.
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
        // The search covers all text after the last match, so a match split over two reads is
        // found. With "ab ab" on the screen, a first expect of "ab" sets seen to 2 and a second
        // one to 5.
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
        // The master side reports the settings the program makes on its own side; with both flags
        // off, a key arrives at once and unechoed.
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
    // Reaped only after the terminal is drained, since a program blocked on a full terminal would
    // never end.
    reap(pid, deadline, r);
    // Keeps the destructor from signalling a number that may by now belong to another process.
    pid = -1;
    r.out = screen;
    if (probed)
        take_probe(r.out, r.probe);
    return r;
}

long pty_session::cpu_ticks() const
{
    // The sum takes in the leader and the sandbox as well as the program, but no process that has
    // already left the tree.
    return tree_ticks(pid);
}

bool pty_session::settings_as_before() const
{
    struct termios t;
    // `before` is empty when the constructor gave up before it read the settings.
    if (::tcgetattr(master, &t) != 0 || before.size() != sizeof t)
        return false;
    const auto* b = reinterpret_cast<const struct termios*>(before.data());
    return t.c_iflag == b->c_iflag && t.c_oflag == b->c_oflag && t.c_cflag == b->c_cflag &&
           t.c_lflag == b->c_lflag && std::memcmp(t.c_cc, b->c_cc, sizeof t.c_cc) == 0;
}

int pty_session::program_pid() const
{
    // Down from the session's first process, always to the first child, to the innermost one.
    int inner = pid;
    for (int kid; std::istringstream(read_file("/proc/" + std::to_string(inner) + "/task/" +
                                               std::to_string(inner) + "/children")) >>
                  kid;)
        inner = kid;
    return inner != pid ? inner : -1;
}

bool pty_session::signal_program(int sig) const
{
    int program = program_pid();
    // The check matters: kill with -1 would signal every process that this one may signal.
    return program > 0 && ::kill(program, sig) == 0;
}
