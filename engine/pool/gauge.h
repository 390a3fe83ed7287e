// The pool's gauge: the walker's measure of how fast the walk fetches, window by window, and its
// trials of fewer workers. It changes the walker's `gauge` and `working`, and wakes the workers
// that `working` lets in or leaves out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/pool/records.h"

// The gauge (see gauge_tick): the span over which the walk's rate of fetching is measured, the
// windows a walk runs at full strength before the first trial of fewer workers, and how much
// faster a trial must fetch than the windows around it to be kept; and the visits between two
// looks at the clock.
constexpr std::chrono::milliseconds gauge_window{16};
constexpr int gauge_first_trial = 16;
constexpr double gauge_gain = 1.10;
constexpr std::size_t gauge_clock_entries = 64;

// Entries fetched by every thread of the walk so far.
std::uint64_t gauge_fetched(pool_state& p);

// Lets `count` workers work from now on. Those now left out that sleep for want of work are
// woken too, to move to `parked`: a wake-up for new work that reached one of them would be lost.
// A count of every worker is stored as no limit at all, so that a change from one to the other
// wakes nobody.
void gauge_set_working(pool_state& p, int count);

// From the walker, after each chunk of `job` it visits (`visited` articles): at the end of each
// window, measures how fast the walk fetched in it, and tries another count of workers now and
// then.
//
// More threads fetching is not always faster. Where the names are not yet known to the kernel,
// each lookup takes locks that every thread looking up names takes (the lists of unused entries
// of the kernel's name cache, one for the file system) or that every thread in the same
// directory does (its entry's own lock, three times a lookup): on a cold spool, 15 CPUs took 1.5
// times as long to stat 1,000,000 articles as 8 did, with three times the system time, spinning
// on those locks. Where the names are known, the lookups take no lock, and every thread helps.
// Which of the two a walk meets, and from what count on, is a matter of the host, the file
// system, the cache and the moment; so it is measured, as the walk goes: a trial window with a
// third fewer workers (or a third more, once fewer were kept) between two with the count kept.
// Fewer are kept when the trial fetched faster by gauge_gain than the windows on either side,
// more as soon as one fetched no slower by gauge_gain than the slower of them: where the count
// makes no difference, as on a disk that serves the reads no faster for more of them, the walk
// leans to more. A trial not kept waits twice as long for the next. The first comes only after
// gauge_first_trial windows, so that a walk too short for a trial to pay for itself runs on
// every worker throughout, and a trial of fewer costs at most a third of one window's work.
//
// The two phases of a walk (gauge_phase_of) each keep a count and judge trials of their own: in
// one directory every thread also takes that directory's lock, and there the count that is best
// is lower. On the cold spool above, in a directory of 149,643 articles, 10 workers fetched
// 330,000 entries a second and 7 twice as many, where over many directories 10 fetched
// 800,000 to 1,000,000; judged as one, the trials' rates followed the phases rather than the
// counts. A window that spans both phases judges nothing: a trial in it, or judged by it, is
// tried again once the walk is back in its phase. And the count of one directory is never above
// that of many, as one directory takes every lock that many do.
void gauge_tick(pool_state& p, std::size_t visited, const pool_job* job);
