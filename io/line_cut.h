// The one rule for reading a text line into a bounded string: its first `limit` bytes are kept,
// nothing from a NUL byte on, and the rest of the line is read and dropped. The terminals take a
// line's bytes through it one by one, the pointer-file reader a run of them at a time.
#pragma once

#include <cstddef>
#include <string>

// A line being cut. Start one per line, with the most bytes it may keep.
struct line_cut {
    std::size_t limit = 0;
    bool keeping = true; // false from a NUL on, or once `limit` bytes are kept
};

// Takes the next byte `c` of the line (never its LF) into `kept` when the rule keeps it; returns
// whether it did. `kept` holds what the line kept so far.
bool line_cut_take(line_cut& cut, std::string& kept, char c);

// Takes the next `size` bytes of the line at `bytes` (none of them its LF), as line_cut_take
// would one by one, but in one append: a reader that holds the line in a block cuts it so.
void line_cut_take_run(line_cut& cut, std::string& kept, const char* bytes, std::size_t size);

// At the LF of a line whose host ends lines in CR LF: drops the CR that ended what was kept, unless
// the line was cut short (then that CR was a byte of the line like any other).
void line_cut_end_crlf(const line_cut& cut, std::string& kept);
