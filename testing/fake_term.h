// A scripted console for in-process tests: keys and typed lines come from one input text, byte by
// byte, as they would from a pipe.
#pragma once

#include <string>

struct fake_term_state {
    std::string input;         // what is still to be read
    int keys_waited = 0;       // how many times a key was awaited
    int restores = 0;          // how many times the terminal was restored
    bool screen = false;       // what term_is_screen() answers
    bool error_screen = false; // what term_is_error_screen() answers
};

extern fake_term_state fake_term;

// Starts a new script: `input` is everything the operator will type.
void fake_term_script(const std::string& input);
