// The one way failures reach the operator.
#pragma once

#include <string_view>

// An errno value of the program's own, outside the host's range: the file opened is there but is
// not a regular file (a FIFO, a device, a socket). report() describes it as "Not a regular file".
constexpr int errno_not_regular = 0x10000;

// Another of the program's own: a file read more than once no longer holds what it held at the
// first reading. report() describes it as "Changed while being read".
constexpr int errno_changed = 0x10001;

// Writes `text`, ": ", the description of the current errno and a line end to standard error,
// after flushing standard output so that screen and report stay in order. Call it straight after
// the failing call. A failure for want of a resource (see lacks_resource) makes the run a failure:
// the program then ends with status 1 when it leaves (see run_failed).
// When standard error is a terminal (or a console), the text is shown there as names are on the
// screen (io/shown.h): a control byte in a path or a name cannot reach the terminal as it is.
void report(const char* text);

// Reports as report() does, the text being `what` followed by `path`, then a "/" and `file` when
// `file` is given, then `after`: "Can't open /tmp/active", "Can't stat /spool/news/g/12".
// Allocates nothing, so that it can report a lack of memory.
void report_path(const char* what, std::string_view path, std::string_view file = {},
                 std::string_view after = {});

// True for the errno of a call that failed for want of a resource (open files, memory, a
// transient shortage): not something the spool says, so never passed over as if it were.
bool lacks_resource(int error);

// True once a failure for want of a resource has been reported.
bool run_failed();

// How many failures for want of a resource report() has reported so far (the screen's own
// failure not among them), and the reason of the last: a walk tells by them which groups it
// could not read whole.
unsigned long lacks_reported();
int last_lack();

// How many failures have been reported so far, by report() or by flush_screen: a command run from
// the command line ends with a status that says whether there was any.
unsigned long reports_made();

// Reports as report() does, restores the terminal, removes the temporaries of the output files
// being made (io/leftover.h), whose last good files stay, and ends the program with the fatal
// status, 1 unless set_fatal_status chose another. Standard output is flushed on the way.
[[noreturn]] void fatal(const char* text);

// Sets the status with which fatal() ends the program, for a command whose statuses say another
// thing than failure by 1, and returns the one it replaces.
int set_fatal_status(int status);

// Flushes standard output. The first time a write to it is found to have failed, reports "Can't
// write standard output" and the reason; later failures are not reported again. A pipe whose
// reader has gone while the command line holds SIGPIPE back (term_pipe_closed) is not reported:
// the program ends by that signal. Returns false once standard output has failed, for the
// program to end with status 1.
bool flush_screen();
