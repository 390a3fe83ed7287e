// The command line. With no argument the menu starts; an argument asks what the program is, as
// both hosts' conventions expect, or names one command to run as its key does, for scripts; the
// program then ends without starting the menu.
#pragma once

#include <string>

#include "spool/records.h"

// Answers the arguments and returns the exit status. When the first is one of the program's own
// options of the command table (--help or -h, --version), or the host's own help switch ("/?" on
// Windows, as --help), it prints that option's answer on standard output (the other arguments are
// not looked at) and gives 0, or 1 when standard output could not be written (reported). When it
// names a command of the table, that command runs on `rec` and `reply` as its key does, without a
// banner, menu, prompt or question, and gives 0 when nothing was reported and the row's status
// for failure when anything was (check: its own 0 or 1, and 2 then). Anything else is a usage
// error: one line on standard error with a pointer to --help, and 2. Call it only when there is
// an argument.
int run_arguments(int argc, char** argv, group_rec& rec, std::string& reply);
