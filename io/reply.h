// Typed input: the single keys of the menu and the pause, and the typed answers to questions.
#pragma once

#include <cstddef>
#include <string>

// The most of a typed line that a reply keeps: far beyond any real name, path or number, and at
// least as long as the longest path the host opens, so that a cut path fails to open as any
// over-long one does.
constexpr std::size_t reply_limit = 4096;

// Flushes the screen, waits for one key and returns it, echoing it when `echo` is set. Returns -1
// when standard input has ended. A failed read of standard input is fatal: reported as "Can't
// read standard input" and the reason, and the program ends with status 1.
int read_key(bool echo);

// Reads one typed line, without its line end, into `reply`: its first reply_limit bytes, and
// nothing from a NUL byte on; the rest of the line is read and discarded. When input ends before
// any character, `reply` keeps what it held. A failed read is fatal, as for read_key.
void read_reply(std::string& reply);
