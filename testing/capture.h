// Captures what in-process code writes to standard output and standard error.
#pragma once

#include <string>

struct capture_output {
    capture_output();
    ~capture_output();
    capture_output(const capture_output&) = delete;
    capture_output& operator=(const capture_output&) = delete;

    // Everything written so far.
    std::string out();
    std::string err();

    std::string dir;
    int saved_out = -1;
    int saved_err = -1;
};

// The host's half (capture_posix.cpp, capture_win32.cpp): points descriptor `fd` at a new file
// `file` and returns a copy of what it was; puts that copy back and closes it.
int capture_redirect(int fd, const std::string& file);
void capture_restore(int fd, int saved);

struct screen_text {
    std::string out;
    std::string err;
};

// Runs `run` with both streams captured, and gives back what it wrote. The capture ends before
// the caller checks anything, so test failures reach the real screen.
template <class F> screen_text capture(F&& run)
{
    capture_output c;
    run();
    return {c.out(), c.err()};
}
