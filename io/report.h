// The one way failures reach the operator.
#pragma once

// An errno value of the program's own, outside the host's range: the file opened is there but is
// not a regular file (a FIFO, a device, a socket). report() describes it as "Not a regular file".
constexpr int errno_not_regular = 0x10000;

// Writes `text`, ": ", the description of the current errno and a line end to standard error,
// after flushing standard output so that screen and report stay in order. Call it straight after
// the failing call.
void report(const char* text);

// Reports as report() does, restores the terminal and ends the program with status 1. Streams
// still open are flushed and closed on the way out and keep what was written to them.
[[noreturn]] void fatal(const char* text);

// Flushes standard output. The first time a write to it is found to have failed, reports "Can't
// write standard output" and the reason; later failures are not reported again. Returns false
// once standard output has failed, for the program to end with status 1.
bool flush_screen();
