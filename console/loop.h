// The program's front end: banner, menu and the command loop.
#pragma once

// Prints the menu.
void show_menu();

// Greets the operator, then reads and runs one-key commands until "x" or the end of standard
// input. Returns the exit status: 0, or 1 when standard output could not be written.
int run_console();
