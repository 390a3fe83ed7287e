// How many files the test process holds open, for tests that check that a walk closes all it
// opens and never holds more than it may.
#pragma once

// The files open in this process now (POSIX hosts: the entries of /proc/self/fd).
int open_files();
