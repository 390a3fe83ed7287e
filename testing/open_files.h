// How many files the test process holds open, for tests that check that a walk closes all it
// opens and never holds more than it may.
#pragma once

// The files open in this process now (POSIX hosts): in its table of files, and in each table that
// a thread has of its own, but for the standard streams such a table keeps.
int open_files();
