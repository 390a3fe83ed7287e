// The command line. With no argument the menu starts; an argument asks what the program is, as
// both hosts' conventions expect, or names one command to run as its key does, for scripts; the
// program then ends without starting the menu.
#pragma once

// Answers the arguments and returns the exit status. When the first is "--help", or the host's
// own help switch ("/?" on Windows), it prints the usage on standard output, and for "--version"
// the version and the build date (the other arguments are not looked at); either gives 0, or 1
// when standard output could not be written (reported). When it names a command (stats, active,
// history, expire DAYS, check ACTIVE; --json after stats or expire), that command runs as its key
// does, without a banner, menu, prompt or question, and gives 0 when nothing was reported and 1
// when anything was (check: its own 0 or 1, and 2 then). Anything else is a usage error: one line
// on standard error with a pointer to --help, and 2. Call it only when there is an argument.
int run_arguments(int argc, char** argv);
