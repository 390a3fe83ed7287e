// The gauge's rules (see gauge.h).
#include "engine/pool/gauge.h"

#include <algorithm>
#include <climits>

// Measures the walk's fetch rate window by window and searches for a better worker count by trial.
// gauge_start fills the state that each gauge_look then advances: a window at the kept count, a
// trial window, then one back at the kept count, whose end decides the trial. The looks must come
// in time order with a running total of entries, as rates are differences between them.
gauge_state gauge_start(std::chrono::steady_clock::time_point now, std::uint64_t fetched,
                        int workers)
{
    gauge_state gauge;
    gauge.window_start = now;
    gauge.fetched_at_start = fetched;
    gauge.wanted = workers;
    for (gauge_phase& phase : gauge.phases) {
        phase.kept = workers;
        phase.next_trial = gauge_first_trial;
    }
    return gauge;
}

bool gauge_window_over(const gauge_state& gauge, std::chrono::steady_clock::time_point now)
{
    return now - gauge.window_start >= gauge_window;
}

int gauge_phase_of(int chunks_out, int chunk_limit)
{
    // With 512 chunks, phase 1 starts at 480 out; below a limit of 16 the division gives 0, so the
    // store must be fully out.
    return chunks_out >= chunk_limit - chunk_limit / 16 ? 1 : 0;
}

int gauge_look(gauge_state& gauge, const gauge_seen& seen)
{
    if (!gauge_window_over(gauge, seen.now))
        return gauge.wanted;
    // The real length, since a look may come late; the check above keeps it from being zero.
    double seconds = std::chrono::duration<double>(seen.now - gauge.window_start).count();
    double rate = static_cast<double>(seen.fetched - gauge.fetched_at_start) / seconds;
    gauge.window_start = seen.now;
    gauge.fetched_at_start = seen.fetched;
    ++gauge.windows;
    gauge_phase& g = gauge.phases[gauge.phase];
    gauge_phase& many = gauge.phases[0];
    int phase = gauge_phase_of(seen.chunks_out, seen.chunk_limit);
    if (phase != gauge.phase) {
        // Due again at once on return, with `wait` not doubled, since the trial was never judged.
        if (gauge.trial > 0 || g.judging > 0)
            g.next_trial = gauge.windows;
        gauge.trial = 0;
        g.judging = 0;
        gauge.phase = phase;
        // The first window of the phase gives the rate its next trial is judged against.
        gauge_phase& to = gauge.phases[phase];
        to.next_trial = std::max(to.next_trial, gauge.windows + 1);
        return gauge.wanted = to.kept;
    }
    if (gauge.trial > 0) {
        // The trial ends: back to the count kept, for the window that judges it.
        g.trial_rate = rate;
        g.judging = gauge.trial;
        gauge.trial = 0;
        return gauge.wanted = g.kept;
    }
    if (g.judging > 0) {
        bool fewer = g.judging < g.kept;
        // Against 1,000 on both sides, fewer workers at 1,200 are kept; more are kept at 950
        // (1,045 after the gain) but not at 900 (990).
        bool kept = fewer ? g.trial_rate > gauge_gain * std::max(g.rate_before, rate)
                          : g.trial_rate * gauge_gain >= std::min(g.rate_before, rate);
        if (kept) {
            g.kept = g.judging;
            g.wait = 0;
            gauge.phases[1].kept = std::min(gauge.phases[1].kept, many.kept);
            gauge.wanted = g.kept;
        } else {
            // A kept trial leaves 0, which doubling alone would never raise.
            g.wait = std::max(1, g.wait * 2);
            g.fewer_next = !g.fewer_next;
        }
        g.next_trial = gauge.windows + g.wait;
        g.judging = 0;
    }
    g.rate_before = rate;
    if (gauge.windows < g.next_trial)
        return gauge.wanted;
    // A trial of fewer where more than one works, of more where some are left out.
    int most = phase == 1 ? many.kept : seen.running;
    // Workers may still be starting: with 8 planned and 5 running, the trial is of 4.
    g.kept = std::min(g.kept, most);
    if (g.fewer_next && g.kept <= 1)
        g.fewer_next = false;
    if (!g.fewer_next && g.kept >= most)
        g.fewer_next = g.kept > 1;
    // From 8 the step is 2, so 6 are tried; below 6 it is 1.
    int step = std::max(1, g.kept / 3);
    int tried = g.fewer_next ? g.kept - step : std::min(most, g.kept + step);
    if (tried == g.kept) {
        // No other count is possible, as with a single worker, so this phase starts no more
        // trials.
        g.next_trial = INT_MAX;
        return gauge.wanted;
    }
    gauge.trial = tried;
    return gauge.wanted = tried;
}
