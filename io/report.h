// The one way failures reach the operator.
#pragma once

// Writes `text`, ": ", the description of the current errno and a line end to standard error,
// after flushing standard output so that screen and report stay in order. Call it straight after
// the failing call.
void report(const char* text);

// Reports as report() does, restores the terminal and ends the program with status 1. Streams
// still open are flushed and closed on the way out and keep what was written to them.
[[noreturn]] void fatal(const char* text);
