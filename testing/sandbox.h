// Runs the real executable at the real fixed paths inside a throw-away sandbox (tools/sandbox),
// either with standard input and output on pipes or on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

struct sandbox_opts {
    std::string spool;          // host directory bound at /spool
    std::string tmp;            // host directory bound at /tmp; empty: a private tmpfs
    bool tmp_read_only = false; // that directory bound read-only
    std::string tmp_size;       // size of that tmpfs, when tmp is empty ("" = default)
    bool as_user = false;       // run as uid 1000 without root's powers
    std::string tz = "UTC";     // the TZ the program sees
    // What runs inside the sandbox (with `windows`, in wine's environment, the program at
    // /sut/spindrel.exe); empty: the program under test.
    std::vector<std::string> command;
    // The arguments of the program under test (of spindrel.exe with `windows`), when `command` is
    // empty.
    std::vector<std::string> args;
    bool probe = false;   // run the program under testing/probe.cpp and fill run_result.probe
    bool windows = false; // run spindrel.exe under wine instead (see windows_ready)
    // A host directory copied onto the sandbox's /spool, a tmpfs then, before the program starts:
    // the files of each directory newest name first, so that the tmpfs lists them by name, as the
    // Windows directory search does.
    std::string fixture;
    bool nonblocking_input = false;  // standard input starts in non-blocking mode (O_NONBLOCK)
    std::string cpus;                // the CPUs it may run on, as taskset -c takes them; empty: all
    std::vector<std::string> limits; // resource limits as prlimit takes them ("--nofile=16")
    // For a pty_session: the terminal's suspend key (Ctrl-Z) is turned off before the program
    // starts, so that it reaches the program as a key rather than stopping the job.
    bool suspend_key_off = false;
};

// What the probe saw of the program itself.
struct probe_report {
    bool seen = false;   // the probe's line was found
    int exit_code = -1;  // the program's own exit status, when it exited
    int signal = 0;      // the signal that ended it
    long max_rss_kb = 0; // its peak resident memory
    std::string tmp;     // /tmp afterwards: "name:type" sorted, joined by ","
};

struct run_result {
    std::string out;
    std::string err;
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
    bool timed_out = false;
    probe_report probe; // with sandbox_opts.probe; its line is taken out of err (or out)
};

// Runs with `input` on a pipe as standard input; standard output and error captured apart.
run_result run_piped(const sandbox_opts& opts, const std::string& input, int timeout_ms = 60000);

// A session on a pseudo-terminal.
struct pty_session {
    pty_session(const sandbox_opts& opts);
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    // Reads until the screen output since the last expect contains `text`. False on timeout or
    // when the program ended first.
    bool expect(const std::string& text, int timeout_ms = 20000);
    // Waits until the terminal is in single-key mode (line mode and echo off).
    bool wait_key_mode(int timeout_ms = 20000);
    void send(const std::string& bytes);
    // Reads to the end and waits for the program; fills exit_code or signal.
    run_result finish(int timeout_ms = 20000);
    // Whether the terminal's settings now equal those it had before the program started.
    bool settings_as_before() const;
    // Processor time (user and system, in clock ticks) used so far by the sandbox's processes.
    long cpu_ticks() const;
    // The program itself: the innermost process of the session, inside the sandbox and the
    // probe. -1 when there is none.
    int program_pid() const;
    // Sends `sig` to the program itself (not to the sandbox around it). False when there is no
    // program to send it to.
    bool signal_program(int sig) const;

    int master = -1;
    int pid = -1;
    std::string screen;                // everything shown so far
    std::size_t seen = 0;              // how much of it expect() has consumed
    std::vector<unsigned char> before; // the terminal settings at the start
    bool probed = false;               // the session runs under the probe
};

// The sandbox opts for a temp_spool-like layout: root/spool at /spool, root/tmp at /tmp.
sandbox_opts sandbox_for(const std::string& root);

// True when the environment names the Windows build's program in SPINDREL_WINDOWS_EXE and the
// directory of its wine prefix (tools/wine-prefix) in SPINDREL_WINE_DIR, as
// `./run-tests --windows` sets them; only then can sandbox_opts.windows runs be made.
bool windows_ready();

// When the environment names a directory in SPINDREL_VALGRIND_LOGS, every run of the program
// under test goes through valgrind's memcheck, which writes one log per process there; an error
// it finds makes the program exit with status 99. True when that is so.
bool under_memcheck();
