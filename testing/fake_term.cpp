/*
 * Stands in for the terminal in tests: single keys and whole lines are both taken from the front
 * of one scripted string. Scripting replaces the entire state, so a test sets the screen flags
 * after it, not before.
 */
#include "testing/fake_term.h"

#include <cstdio>

#include "io/line_cut.h"
#include "io/term.h"

fake_term_state fake_term;

void fake_term_script(const std::string& input)
{
    fake_term = fake_term_state{};
    fake_term.input = input;
}

void term_init() {}

int term_wait_key()
{
    ++fake_term.keys_waited;
    if (fake_term.input.empty())
        return -1;
    // Going through unsigned char keeps a byte such as 0xFF at 255, distinct from the -1 for no
    // input.
    unsigned char c = static_cast<unsigned char>(fake_term.input.front());
    fake_term.input.erase(0, 1);
    return c;
}

line_read term_read_line(std::string& line, std::size_t limit)
{
    if (fake_term.input.empty())
        return line_read::ended;
    std::size_t end = fake_term.input.find('\n');
    std::string kept;
    line_cut cut{.limit = limit};
    for (char c : fake_term.input.substr(0, end))
        line_cut_take(cut, kept, c);
    line.swap(kept);
    // With "ab\ncd", end is 2 and three bytes go; without a newline, npos erases everything.
    fake_term.input.erase(0, end == std::string::npos ? end : end + 1);
    return line_read::got;
}

void term_restore()
{
    ++fake_term.restores;
}

bool term_help_switch(const char*)
{
    return false;
}

bool term_is_screen()
{
    return fake_term.screen;
}

void term_pipe_hold() {}

bool term_pipe_closed(int)
{
    return false;
}

void term_pipe_end() {}

bool term_is_error_screen()
{
    return fake_term.error_screen;
}

bool term_write_bytes(const char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, stdout) == size;
}
