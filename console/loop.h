// The program's front end: banner, menu and the command loop.
#pragma once

#include <string>

#include "spool/records.h"

// Greets the operator, then reads and runs one-key commands until the key that leaves or the end
// of standard input, on `rec` and `reply`, which every command shares. Returns the exit status:
// 0, or 1 when standard output could not be written.
int run_console(group_rec& rec, std::string& reply);
