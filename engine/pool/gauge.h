// The gauge: how many of a walk's workers fetch, from what the walker sees of the walk now and
// then. A policy alone: it reads no clock and nothing of the pool. The walker hands it what it
// observes at each look (the clock's reading, the entries fetched, how full the store is, the
// workers running) and lets in or leaves out the workers it wants (walker.cpp). It changes only
// its own state, which is the walker's.
#pragma once

#include <chrono>
#include <cstdint>

// The span over which the walk's rate of fetching is measured, the windows a walk runs at full
// strength before the first trial of fewer workers, and how much faster a trial must fetch than
// the windows around it to be kept.
constexpr std::chrono::milliseconds gauge_window{16};
constexpr int gauge_first_trial = 16;
constexpr double gauge_gain = 1.10;

// What the walker observes at a look.
struct gauge_seen {
    std::chrono::steady_clock::time_point now;
    std::uint64_t fetched = 0; // entries fetched by every thread of the walk so far
    int chunks_out = 0;        // chunks of the store out now
    int chunk_limit = 0;       // the most of them the job walked may have out
    int running = 0;           // workers started
};

// What the gauge keeps for one phase of a walk (gauge_phase_of), and judges its trials by.
struct gauge_phase {
    int kept = 0;    // the workers that work in this phase, outside a trial
    int judging = 0; // the count tried in the window before, which the window under way judges
    double rate_before = 0; // entries a second in the last window with `kept` workers
    double trial_rate = 0;
    int next_trial = 0; // the window at which the next trial starts
    int wait = 1;       // windows between trials, doubled by each one not kept
    bool fewer_next = true;
};

// The gauge of one walk: its window under way, its trials and the workers it wants.
struct gauge_state {
    std::chrono::steady_clock::time_point window_start;
    std::uint64_t fetched_at_start = 0;
    int windows = 0; // windows ended in this walk
    int phase = 0;   // the phase the window under way started in
    int trial = 0;   // the workers that work in the window under way, when it is a trial
    int wanted = 0;  // the workers it wants now
    gauge_phase phases[2];
};

// The gauge of a walk that starts at `now`, with `fetched` entries fetched so far and `workers`
// workers, all of them wanted until it measures otherwise.
gauge_state gauge_start(std::chrono::steady_clock::time_point now, std::uint64_t fetched,
                        int workers);

// Whether the window under way has ended at `now`: a look before that changes nothing, and the
// walker need not observe the rest.
bool gauge_window_over(const gauge_state& gauge, std::chrono::steady_clock::time_point now);

// The phase of the walk that the gauge counts workers for: 1 where the store is all but out of
// chunks, 0 otherwise. In the first the listings wait for the walker, which gives the chunks
// back one by one to the listing of the job it walks: every thread fetches in that one
// directory, one larger than the store holds. In the other the threads spread over the
// directories in flight.
int gauge_phase_of(int chunks_out, int chunk_limit);

// The workers the gauge wants after a look at `seen`: at the end of each window, it measures how
// fast the walk fetched in it, and tries another count of workers now and then.
//
// More threads fetching is not always faster. Where the names are not yet known to the kernel,
// each lookup takes locks that every thread looking up names takes (the lists of unused entries
// of the kernel's name cache, one for the file system) or that every thread in the same
// directory does (its entry's own lock, three times a lookup): on a cold spool, more threads can
// take longer than fewer to stat the same articles, spinning on those locks. Where the names are
// known, the lookups take no lock, and every thread helps. Which of the two a walk meets, and from
// what count on, is a matter of the host, the file system, the cache and the moment; so it is
// measured, as the walk goes: a trial window with a third fewer workers (or a third more, once
// fewer were kept) between two with the count kept. Fewer are kept when the trial fetched faster by
// gauge_gain than the windows on either side, more as soon as one fetched no slower by gauge_gain
// than the slower of them: where the count makes no difference, as on a disk that serves the reads
// no faster for more of them, the walk leans to more. A trial not kept waits twice as long for the
// next. The first comes only after gauge_first_trial windows, so that a walk too short for a trial
// to pay for itself runs on every worker throughout, and a trial of fewer costs at most a third of
// one window's work.
//
// The two phases of a walk (gauge_phase_of) each keep a count and judge trials of their own: in
// one directory every thread also takes that directory's lock, and there the count that is best
// is lower; judged as one, the trials' rates would follow the phases rather than the counts.
// A window that spans both phases judges nothing: a trial in it, or judged by it, is tried again
// once the walk is back in its phase. And the count of one directory is never above that of
// many, as one directory takes every lock that many do.
int gauge_look(gauge_state& gauge, const gauge_seen& seen);
