// The progress line of a long command run from the command line: groups done of all, articles,
// the rate and the time left, on one line of standard error that is redrawn in place at most
// four times a second and erased at the end. Times are in seconds on any steady clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct progress_line {
    std::uint64_t groups = 0; // all the walk's groups
    std::uint64_t groups_done = 0;
    std::uint64_t articles = 0; // visited so far
    double start = 0;
    double drawn = -1;     // when the line was last drawn, or -1
    std::size_t width = 0; // the characters on the screen now
};

// The line's text for its figures at `now`.
std::string progress_text(const progress_line& line, double now);

// Draws the line on `to` in place of the last, when a quarter of a second has passed since it
// was drawn (or it never was).
void progress_draw(progress_line& line, double now, std::FILE* to);

// Erases the line from the screen, leaving the cursor where the line began.
void progress_erase(progress_line& line, std::FILE* to);

// Erases the line last drawn, if it is on the screen still, before a report is written below
// it; the next draw puts it back.
void progress_erase_shown();
