// Standard input from a file, for tests of the host's own terminal code, which reads it as the
// program does. Only a test binary without the fake terminal (testing/fake_term) can use it.
#pragma once

#include <string>

struct stdin_file {
    // Makes standard input a new file holding `bytes`, and sets the terminal up on it as the
    // program does at start-up.
    explicit stdin_file(const std::string& bytes);
    // Reads what is left of it, so that nothing it holds reaches the next test, and puts the
    // old standard input back.
    ~stdin_file();
    stdin_file(const stdin_file&) = delete;
    stdin_file& operator=(const stdin_file&) = delete;

    std::string dir;
    int saved = -1;
};

// The host's half (stdin_file_posix.cpp, stdin_file_win32.cpp): points standard input's
// descriptor at `file`, opened for reading as bytes, and returns a copy of what it was; puts
// that copy back and closes it.
int stdin_redirect(const std::string& file);
void stdin_restore(int saved);
