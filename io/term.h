// The console: single-key reads and typed lines from standard input. On a terminal, single-key
// mode lasts only while a key is awaited, and the terminal's own settings come back on every way
// out of the program, signals included.
#pragma once

#include <cstddef>
#include <string>

// Sets up the console once at start-up: the handlers that restore the terminal on every signal
// that would end the program (a signal ignored at start stays ignored), and a descriptor on each
// of standard input, output and error that was closed, so that no file opened later takes its
// number. A closed standard input or output stays one that cannot be read or written.
void term_init();

// Waits for one key and returns its code (0 to 255), -1 when standard input has ended, or -2 when
// a read of it failed (errno set). On a terminal the key is taken without Enter and without the
// terminal's echo; otherwise a key is one byte of standard input. The wait blocks; it does not
// poll, and input that is not ready yet (a descriptor left non-blocking) is waited for.
int term_wait_key();

// What a line read gave.
enum class line_read : unsigned char {
    got,    // a line, possibly empty
    ended,  // input ended before any character
    failed, // a read failed (errno set)
};

// Reads one line of standard input, in the terminal's line mode, into `line` without its line
// end: at most `limit` bytes of it, and nothing from a NUL byte on; the rest of the line is read
// and discarded. `line` is left as it was unless the result is `got`. On a terminal the end of
// input (^D) ends only this read; the next read waits for the terminal again.
line_read term_read_line(std::string& line, std::size_t limit);

// Puts back the terminal settings saved when single-key mode began, if it is on.
void term_restore();

// True when `arg` is the host's own switch for asking a program how it is used, besides --help:
// "/?" on Windows; none on POSIX.
bool term_help_switch(const char* arg);

// True when standard output is a terminal, so that progress output must be shown at once.
bool term_is_screen();

// For a run from the command line, where a command's files must be finished even when standard
// output is a pipe whose reader has gone (`spindrel active | head -1`): SIGPIPE is held back
// (ignored) from here on, unless it was ignored already when the program started. No-op on a
// host without SIGPIPE.
void term_pipe_hold();

// Whether standard output failed because its pipe's reader has gone, while term_pipe_hold holds
// SIGPIPE back: `error` is the failure's reason (EIO where it was lost), and the host looks at the
// pipe itself. When true, the failure is the pipe's to tell, by term_pipe_end, not a report's.
bool term_pipe_closed(int error);

// Ends the program by SIGPIPE, with the terminal put back, when term_pipe_closed found the pipe
// closed: as a writer into a closed pipe conventionally ends (a shell gives status 141).
// Returns otherwise.
void term_pipe_end();

// True when standard error is a terminal, so that what a report or a usage error shows of a name
// is shown as names are on the screen.
bool term_is_error_screen();

// Writes `size` bytes to standard output exactly as they are, without the line-end translation
// that a host's text-mode output applies. Returns false when they could not all be written (the
// error flag of stdout is then set, for flush_screen to report).
bool term_write_bytes(const char* bytes, std::size_t size);

// The hosts' half (term_posix.cpp, term_win32.cpp) of term_read_line for input that comes byte by
// byte (a pipe, a file, a POSIX terminal in line mode): reads one line from `next_byte`, which
// returns a byte, -1 at the end of input or -2 when a read failed (errno set), as
// term_read_line promises. With `crlf` (a host whose line end is CR LF), a CR right before the
// LF is no part of the line.
line_read term_line_of_bytes(int (*next_byte)(), std::string& line, std::size_t limit, bool crlf);
