// The command line. With no argument the menu starts; an argument asks what the program is, as
// both hosts' conventions expect, and the program ends without starting the menu.
#pragma once

// Answers the first argument (the others are not looked at): "--help", or the host's own help
// switch ("/?" on Windows), prints the usage on standard output, and "--version" the version and
// the build date; either returns 0, or 1 when standard output could not be written (reported).
// Any other argument is reported on standard error with a pointer to --help, and gives 2. Call
// it only when there is an argument.
int run_arguments(int argc, char** argv);
