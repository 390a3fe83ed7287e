#include "io/term.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "io/glue_win32.h"

namespace {

HANDLE in_handle = INVALID_HANDLE_VALUE;
bool in_console = false;        // standard input is a console, not a file or a pipe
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
// arrives: the console gets its own settings back, and the default handler that comes next
// ends the program.
BOOL WINAPI on_control(DWORD)
{
    put_back();
    put_back_code_page();
    return FALSE;
}

// Switches the console's input to `mode` until put_back. The flag goes up first, so that a
// control event arriving during the switch still restores.
void set_mode(DWORD mode)
{
    ::InterlockedExchange(&mode_changed, 1);
    ::SetConsoleMode(in_handle, mode);
}

// Reads UTF-16 units from the console, blocking until at least one comes; false when the
// console has gone.
bool read_console(wchar_t* units, DWORD size, DWORD& got)
{
    for (;;) {
        got = 0;
        if (!::ReadConsoleW(in_handle, units, size, &got, nullptr))
            return false;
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
        put_back();
        if (!ok)
            return -1;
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

bool console_line(std::string& line)
{
    std::wstring text;
    wchar_t units[512];
    DWORD got = 0;
    set_mode(saved_mode | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    bool ok = true;
    while (text.empty() || text.back() != L'\n') {
        if (!read_console(units, sizeof units / sizeof units[0], got)) {
            ok = false;
            break;
        }
        text.append(units, got);
    }
    put_back();
    // Ctrl-Z first on the line is the console's end of input; it ends this read only.
    if ((!ok && text.empty()) || (!text.empty() && text.front() == 0x1A))
        return false;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        text.pop_back();
    line = utf8_from_wide(text.data(), text.size());
    return true;
}

} // namespace

void term_init()
{
    // Keys and lines from a file or a pipe are its bytes: no line-end translation, and a ^Z is
    // a key like any other.
    ::_setmode(_fileno(stdin), _O_BINARY);
    in_handle = ::GetStdHandle(STD_INPUT_HANDLE);
    in_console = ::GetConsoleMode(in_handle, &saved_mode) != 0;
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
    // line at an LF by itself. Every wait for input flushes the screen first.
    if (out_console) {
        ::_setmode(_fileno(stdout), _O_BINARY);
        static char screen_buffer[16384];
        std::setvbuf(stdout, screen_buffer, _IOFBF, sizeof screen_buffer);
    }
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

int term_wait_key()
{
    if (in_console)
        return console_key();
    int c = std::getc(stdin);
    return c == EOF ? -1 : c;
}

bool term_read_line(std::string& line)
{
    if (in_console)
        return console_line(line);
    int c = std::getc(stdin);
    if (c == EOF)
        return false;
    line.clear();
    for (; c != EOF && c != '\n'; c = std::getc(stdin))
        line.push_back(static_cast<char>(c));
    // The host's line end is CR LF; the CR is not part of the answer.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void term_restore()
{
    put_back();
    put_back_code_page();
}

bool term_is_screen()
{
    DWORD mode;
    static const bool screen = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return screen;
}

void term_write_bytes(const char* bytes, std::size_t size)
{
    // Standard output is in text mode, where each LF goes out as CR LF; these bytes go out as
    // they are.
    std::fflush(stdout);
    int fd = _fileno(stdout);
    int old = ::_setmode(fd, _O_BINARY);
    std::fwrite(bytes, 1, size, stdout);
    std::fflush(stdout);
    if (old != -1)
        ::_setmode(fd, old);
}
