// The console: single-key reads and typed lines from standard input. On a terminal, single-key
// mode lasts only while a key is awaited, and the terminal's own settings come back on every way
// out of the program, signals included.
#pragma once

#include <cstddef>
#include <string>

// Sets up the console once at start-up (the handlers that restore the terminal on a signal).
void term_init();

// Waits for one key and returns its code (0 to 255), or -1 when standard input has ended. On a
// terminal the key is taken without Enter and without the terminal's echo; otherwise a key is one
// byte of standard input. The wait blocks; it does not poll.
int term_wait_key();

// Reads one line of standard input, in the terminal's line mode, into `line` without its line
// end. Returns false, leaving `line` as it was, when input ended before any character.
bool term_read_line(std::string& line);

// Puts back the terminal settings saved when single-key mode began, if it is on.
void term_restore();

// True when standard output is a terminal, so that progress output must be shown at once.
bool term_is_screen();

// Writes `size` bytes to standard output exactly as they are, without the line-end translation
// that a host's text-mode output applies.
void term_write_bytes(const char* bytes, std::size_t size);
