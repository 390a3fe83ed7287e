#include "io/term.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "io/leftover.h"

namespace {

struct termios saved_mode;
struct termios key_mode;
volatile std::sig_atomic_t key_mode_on = 0;

// SIGPIPE held back by term_pipe_hold, and the pipe's reader found gone.
bool pipe_held = false;
bool pipe_found_closed = false;

// Every signal whose default action ends the program; each restores the terminal first.
constexpr int fatal_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPIPE};

void put_back()
{
    if (key_mode_on) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        key_mode_on = 0;
    }
}

// Restores the terminal and removes the output files half made, then dies of the same signal, so
// the parent sees the real cause.
void on_fatal_signal(int sig)
{
    put_back();
    leftover_remove_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A stop (^Z) while a key is awaited hands the terminal back as it was, and takes single-key
// mode up again when the program continues.
void on_stop(int sig)
{
    int saved_errno = errno;
    bool was_on = key_mode_on;
    put_back();
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs; let it through so the stop happens here.
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    std::raise(sig);
    // Execution goes on here after SIGCONT.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &sa, nullptr);
    if (was_on) {
        key_mode_on = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &key_mode);
    }
    errno = saved_errno;
}

// A signal that the program was started with ignored (under nohup, or in a background job
// of a shell without job control) stays ignored.
bool ignored_at_start(int sig)
{
    struct sigaction old {};
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// A standard descriptor that the program was started without is taken up, so that the files it
// opens later never get its number and the screen never lands in them. Standard input and output
// are held by a descriptor open the other way, so that they still fail as they did (EBADF).
void hold_if_closed(int fd, int flags)
{
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
        return;
    int got = ::open("/dev/null", flags | O_NOCTTY);
    if (got >= 0 && got != fd) {
        ::dup2(got, fd);
        ::close(got);
    }
}

// The next byte of standard input, -1 at its end, or -2 when a read failed (errno set). Input
// that is not ready on a descriptor left non-blocking is waited for; on a terminal, the end of
// input ends only the read it came in.
int next_byte()
{
    for (;;) {
        int c = std::getc(stdin);
        if (c != EOF)
            return c;
        if (!std::ferror(stdin)) {
            if (::isatty(STDIN_FILENO))
                std::clearerr(stdin);
            return -1;
        }
        int saved = errno;
        std::clearerr(stdin);
        if (saved == EAGAIN || saved == EWOULDBLOCK) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            ::poll(&pfd, 1, -1);
        } else if (saved != EINTR) {
            errno = saved;
            return -2;
        }
    }
}

} // namespace

void term_init()
{
    hold_if_closed(STDIN_FILENO, O_WRONLY);
    hold_if_closed(STDOUT_FILENO, O_RDONLY);
    hold_if_closed(STDERR_FILENO, O_WRONLY);
    struct sigaction sa {};
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : fatal_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_handler = on_fatal_signal;
    for (int sig : fatal_signals)
        if (!ignored_at_start(sig))
            ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_stop;
    if (!ignored_at_start(SIGTSTP))
        ::sigaction(SIGTSTP, &sa, nullptr);
}

int term_wait_key()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return next_byte();
    key_mode = saved_mode;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    // The flag goes up first, so a signal arriving during the switch still restores.
    key_mode_on = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key_mode);
    int c = next_byte();
    int saved = errno;
    put_back();
    errno = saved;
    return c;
}

line_read term_read_line(std::string& line, std::size_t limit)
{
    return term_line_of_bytes(next_byte, line, limit, false);
}

void term_restore()
{
    put_back();
}

bool term_help_switch(const char*)
{
    return false;
}

bool term_is_screen()
{
    static const bool screen = ::isatty(STDOUT_FILENO) != 0;
    return screen;
}

void term_pipe_hold()
{
    if (ignored_at_start(SIGPIPE))
        return;
    std::signal(SIGPIPE, SIG_IGN);
    pipe_held = true;
}

bool term_pipe_closed(int error)
{
    if (!pipe_held)
        return false;
    if (error != EPIPE) {
        // A buffered write that failed leaves no reason: the pipe itself says whether its reader
        // has gone (POLLERR on its writing end).
        struct stat st;
        if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            return false;
        struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) != 1 || !(pfd.revents & (POLLERR | POLLHUP)))
            return false;
    }
    pipe_found_closed = true;
    return true;
}

void term_pipe_end()
{
    if (!pipe_found_closed)
        return;
    put_back();
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
}

bool term_is_error_screen()
{
    static const bool screen = ::isatty(STDERR_FILENO) != 0;
    return screen;
}

bool term_write_bytes(const char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, stdout) == size;
}
