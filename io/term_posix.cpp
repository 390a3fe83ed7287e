#include "io/term.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace {

struct termios saved_mode;
struct termios key_mode;
volatile std::sig_atomic_t key_mode_on = 0;

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void put_back()
{
    if (key_mode_on) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        key_mode_on = 0;
    }
}

// Restores the terminal, then dies of the same signal, so the parent sees the real cause.
void on_fatal_signal(int sig)
{
    put_back();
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

} // namespace

void term_init()
{
    struct sigaction sa {};
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : fatal_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_handler = on_fatal_signal;
    for (int sig : fatal_signals)
        ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_stop;
    ::sigaction(SIGTSTP, &sa, nullptr);
}

int term_wait_key()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
        int c = std::getc(stdin);
        return c == EOF ? -1 : c;
    }
    key_mode = saved_mode;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    // The flag goes up first, so a signal arriving during the switch still restores.
    key_mode_on = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key_mode);
    int c = std::getc(stdin);
    put_back();
    return c == EOF ? -1 : c;
}

bool term_read_line(std::string& line)
{
    int c = std::getc(stdin);
    if (c == EOF)
        return false;
    line.clear();
    for (; c != EOF && c != '\n'; c = std::getc(stdin))
        line.push_back(static_cast<char>(c));
    return true;
}

void term_restore()
{
    put_back();
}

bool term_is_screen()
{
    static const bool screen = ::isatty(STDOUT_FILENO) != 0;
    return screen;
}

void term_write_bytes(const char* bytes, std::size_t size)
{
    std::fwrite(bytes, 1, size, stdout);
}
