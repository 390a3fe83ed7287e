// Typed input: the single keys of the menu and the pause, and the typed answers to questions.
#pragma once

#include <string>

// Flushes the screen, waits for one key and returns it, echoing it when `echo` is set. Returns -1
// when standard input has ended.
int read_key(bool echo);

// Reads one typed line, without its line end, into `reply`. The line is taken whole, whatever its
// length. When input ends before any character, `reply` keeps what it held.
void read_reply(std::string& reply);
