// A run kept out of the way of the server it shares the machine with: the process's priorities,
// and whether the standard error stream is a terminal, for a progress line.
#pragma once

// Gives the process the lowest CPU priority and the idle I/O class, for itself and every thread
// it starts afterwards (call it before the walk starts its workers). On POSIX: nice 19 and, where
// the kernel has the I/O priority call, the idle class; on Windows the idle priority class and
// the background mode. Returns false with errno set when the CPU priority could not be lowered.
// `io_error` is 0 when the I/O priority was set too, otherwise the errno of the call that
// failed (ENOSYS where the host has none): the run then goes on at the low CPU priority alone.
bool background_idle(int& io_error);

// True when standard error is a terminal (or a console).
bool background_error_screen();
