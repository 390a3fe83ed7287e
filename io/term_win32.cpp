#include "io/term.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/glue_win32.h"
#include "io/leftover.h"
#include "io/line_cut.h"

namespace {

HANDLE in_handle = INVALID_HANDLE_VALUE;
bool in_console = false;        // standard input is a console, not a file or a pipe
bool in_closed = false;         // the program was started without standard input
DWORD saved_mode = 0;           // the console's input mode before the program changed it
volatile LONG mode_changed = 0; // the input mode is the program's, not the console's own
UINT saved_output_cp = 0;       // the console's output code page at start-up
std::string key_rest;           // the further UTF-8 bytes of a key typed on the console

void put_back()
{
    if (::InterlockedExchange(&mode_changed, 0))
        ::SetConsoleMode(in_handle, saved_mode);
}

void put_back_code_page()
{
    if (saved_output_cp != 0)
        ::SetConsoleOutputCP(saved_output_cp);
}

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or the closing of the console window
// arrives: the console gets its own settings back and the output files half made are removed,
// and the default handler that comes next ends the program.
BOOL WINAPI on_control(DWORD)
{
    put_back();
    put_back_code_page();
    leftover_remove_all();
    return FALSE;
}

// Switches the console's input to `mode` until put_back. The flag goes up first, so that a
// control event arriving during the switch still restores.
void set_mode(DWORD mode)
{
    ::InterlockedExchange(&mode_changed, 1);
    ::SetConsoleMode(in_handle, mode);
}

// Reads UTF-16 units from the console, blocking until at least one comes; false with errno set
// when the read failed.
bool read_console(wchar_t* units, DWORD size, DWORD& got)
{
    for (;;) {
        got = 0;
        if (!::ReadConsoleW(in_handle, units, size, &got, nullptr)) {
            set_errno_from(::GetLastError());
            return false;
        }
        // A Ctrl-C in processed mode ends a read with nothing; the handler ends the program.
        if (got > 0)
            return true;
    }
}

int console_key()
{
    if (key_rest.empty()) {
        wchar_t units[2];
        DWORD got = 0;
        set_mode((saved_mode | ENABLE_PROCESSED_INPUT) & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        bool ok = read_console(units, 1, got);
        // The second half of a surrogate pair follows at once.
        if (ok && units[0] >= 0xD800 && units[0] < 0xDC00) {
            ok = read_console(units + 1, 1, got);
            got = 2;
        }
        int saved = errno;
        put_back();
        if (!ok) {
            errno = saved;
            return -2;
        }
        // Enter reads as a line end, as on a POSIX terminal.
        if (units[0] == L'\r')
            units[0] = L'\n';
        key_rest = utf8_from_wide(units, got);
        if (key_rest.empty())
            return -1;
    }
    // A key beyond ASCII comes as its UTF-8 bytes, one per call, as from a UTF-8 terminal.
    unsigned char c = static_cast<unsigned char>(key_rest.front());
    key_rest.erase(0, 1);
    return c;
}

// A line typed on the console. It comes in pieces of UTF-16 units, converted to UTF-8 as they
// come, so that a line of any length takes no more memory than what is kept of it. Here, as for a
// file, a CR right before the LF (the host's line end is CR LF) is no part of the line.
line_read console_line(std::string& line, std::size_t limit)
{
    std::string kept;
    line_cut cut{.limit = limit};
    wchar_t units[512];
    wchar_t high = 0; // the first half of a surrogate pair whose second half is still to come
    bool first = true, ended = false, ok = true, end_of_input = false;
    set_mode(saved_mode | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    while (!ended) {
        DWORD got = 0;
        wchar_t* at = units;
        if (high != 0)
            *at++ = high;
        DWORD room = static_cast<DWORD>(units + sizeof units / sizeof units[0] - at);
        if (!read_console(at, room, got)) {
            ok = false;
            break;
        }
        // Ctrl-Z first on the line is the console's end of input: it ends this read only (the
        // rest of its line is read and dropped), and the next one waits for the console again.
        if (first && at[0] == 0x1A)
            end_of_input = true;
        first = false;
        std::size_t count = static_cast<std::size_t>(at - units) + got;
        ended = units[count - 1] == L'\n';
        if (ended)
            --count;
        high = 0;
        if (count > 0 && units[count - 1] >= 0xD800 && units[count - 1] < 0xDC00)
            high = units[--count];
        if (!end_of_input)
            for (char c : utf8_from_wide(units, count))
                line_cut_take(cut, kept, c);
    }
    int saved = errno;
    put_back();
    if (!ok) {
        errno = saved;
        return line_read::failed;
    }
    if (end_of_input)
        return line_read::ended;
    line_cut_end_crlf(cut, kept);
    line.swap(kept);
    return line_read::got;
}

// The next byte of a file or a pipe, -1 at its end (which is final), or -2 when a read failed
// (errno set). A read of a standard handle blocks until input comes (wine waits on a descriptor
// left non-blocking by itself), so there is nothing to wait for here.
int next_byte()
{
    // The C runtime's reason for a read without a handle varies; it is this one.
    if (in_closed) {
        errno = EBADF;
        return -2;
    }
    int c = std::getc(stdin);
    if (c != EOF)
        return c;
    return std::ferror(stdin) ? -2 : -1;
}

} // namespace

void term_init()
{
    // Keys and lines from a file or a pipe are its bytes: no line-end translation, and a ^Z is
    // a key like any other.
    ::_setmode(_fileno(stdin), _O_BINARY);
    in_handle = ::GetStdHandle(STD_INPUT_HANDLE);
    in_console = ::GetConsoleMode(in_handle, &saved_mode) != 0;
    // A standard handle that the program was started without needs no stand-in: the C runtime
    // keeps descriptors 0 to 2 for itself whatever their handles, so no file opened later takes
    // the place of one, and the screen never lands in a file.
    in_closed = in_handle == nullptr || in_handle == INVALID_HANDLE_VALUE;
    // Names are UTF-8 in the spool; the console shows them so.
    DWORD out_mode;
    bool out_console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &out_mode) != 0;
    if (in_console || out_console) {
        saved_output_cp = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
        std::atexit(put_back_code_page);
    }
    // On the console, the C runtime's text mode would hand the screen its bytes one by one in
    // its own code page, and a console decodes a UTF-8 character only when its bytes come in one
    // write. So the screen gets whole buffers of bytes as they are; the console starts a new
    // line at an LF by itself. Elsewhere the runtime leaves a character device (the NUL device
    // among them) unbuffered, a write a call; so the screen is buffered whatever it is, and
    // every wait for input flushes it first.
    if (out_console)
        ::_setmode(_fileno(stdout), _O_BINARY);
    static char screen_buffer[16384];
    std::setvbuf(stdout, screen_buffer, _IOFBF, sizeof screen_buffer);
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

int term_wait_key()
{
    return in_console ? console_key() : next_byte();
}

line_read term_read_line(std::string& line, std::size_t limit)
{
    // Here, as on the console, a CR right before the LF (the host's line end is CR LF) is no part
    // of the line.
    return in_console ? console_line(line, limit)
                      : term_line_of_bytes(next_byte, line, limit, true);
}

void term_restore()
{
    put_back();
    put_back_code_page();
}

bool term_help_switch(const char* arg)
{
    return std::strcmp(arg, "/?") == 0;
}

bool term_is_screen()
{
    DWORD mode;
    static const bool screen = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return screen;
}

// Windows has no SIGPIPE: a closed pipe is a standard output that fails, as any other.
void term_pipe_hold() {}

bool term_pipe_closed(int)
{
    return false;
}

void term_pipe_end() {}

bool term_is_error_screen()
{
    DWORD mode;
    static const bool screen = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    return screen;
}

bool term_write_bytes(const char* bytes, std::size_t size)
{
    // Standard output is in text mode, where each LF goes out as CR LF; these bytes go out as
    // they are.
    std::fflush(stdout);
    int fd = _fileno(stdout);
    int old = ::_setmode(fd, _O_BINARY);
    bool ok = std::fwrite(bytes, 1, size, stdout) == size;
    ok = std::fflush(stdout) == 0 && ok;
    if (old != -1)
        ::_setmode(fd, old);
    return ok;
}
