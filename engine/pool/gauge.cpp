// The gauge (see gauge.h for what it may change).
#include "engine/pool/gauge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "engine/pool/chunks.h"
#include "engine/pool/sleep.h"

std::uint64_t gauge_fetched(pool_state& p)
{
    std::uint64_t sum = p.walker_room->fetched.load(std::memory_order_relaxed);
    for (int i = 0; i < p.running; ++i)
        sum += p.workers[i].room->fetched.load(std::memory_order_relaxed);
    return sum;
}

void gauge_set_working(pool_state& p, int count)
{
    if (count >= p.running + p.to_start)
        count = INT_MAX;
    int before = p.working.load(std::memory_order_relaxed);
    p.working.store(count);
    if (count > before)
        place_wake(p.parked, INT_MAX);
    else if (count < before)
        place_wake(p.work, INT_MAX);
}

namespace {

// The phase of the walk that the gauge counts workers for, as the walker moves on from `job`:
// 1 where the store is all but out of chunks, 0 otherwise. In the first the listings wait for
// the walker, which gives the chunks back one by one to the listing of the job it walks: every
// thread fetches in that one directory, one larger than the store holds. In the other the
// threads spread over the directories in flight.
int gauge_phase_of(pool_state& p, const pool_job* job)
{
    int limit = store_limit(job, true);
    return p.store.out_seen.load(std::memory_order_relaxed) >= limit - limit / 16 ? 1 : 0;
}

} // namespace

void gauge_tick(pool_state& p, std::size_t visited, const pool_job* job)
{
    fetch_gauge& gauge = p.gauge;
    // The clock is read once for gauge_clock_entries visits at most: on a spool of many small
    // directories the walker visits a chunk of a few articles at a time.
    gauge.unclocked += visited;
    if (gauge.unclocked < gauge_clock_entries)
        return;
    gauge.unclocked = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - gauge.window_start < gauge_window)
        return;
    std::uint64_t fetched = gauge_fetched(p);
    double seconds = std::chrono::duration<double>(now - gauge.window_start).count();
    double rate = static_cast<double>(fetched - gauge.fetched_at_start) / seconds;
    gauge.window_start = now;
    gauge.fetched_at_start = fetched;
    ++gauge.windows;
    gauge_phase& g = gauge.phases[gauge.phase];
    gauge_phase& many = gauge.phases[0];
    int phase = gauge_phase_of(p, job);
    if (phase != gauge.phase) {
        if (gauge.trial > 0 || g.judging > 0)
            g.next_trial = gauge.windows;
        gauge.trial = 0;
        g.judging = 0;
        gauge.phase = phase;
        // The first window of the phase gives the rate its next trial is judged against.
        gauge_phase& to = gauge.phases[phase];
        to.next_trial = std::max(to.next_trial, gauge.windows + 1);
        gauge_set_working(p, to.kept);
        return;
    }
    if (gauge.trial > 0) {
        // The trial ends: back to the count kept, for the window that judges it.
        g.trial_rate = rate;
        g.judging = gauge.trial;
        gauge.trial = 0;
        gauge_set_working(p, g.kept);
        return;
    }
    if (g.judging > 0) {
        bool fewer = g.judging < g.kept;
        bool kept = fewer ? g.trial_rate > gauge_gain * std::max(g.rate_before, rate)
                          : g.trial_rate * gauge_gain >= std::min(g.rate_before, rate);
        if (kept) {
            g.kept = g.judging;
            g.wait = 0;
            gauge.phases[1].kept = std::min(gauge.phases[1].kept, many.kept);
            gauge_set_working(p, g.kept);
        } else {
            g.wait = std::max(1, g.wait * 2);
            g.fewer_next = !g.fewer_next;
        }
        g.next_trial = gauge.windows + g.wait;
        g.judging = 0;
    }
    g.rate_before = rate;
    if (gauge.windows < g.next_trial)
        return;
    // A trial of fewer where more than one works, of more where some are left out.
    int most = phase == 1 ? many.kept : p.running;
    g.kept = std::min(g.kept, most);
    if (g.fewer_next && g.kept <= 1)
        g.fewer_next = false;
    if (!g.fewer_next && g.kept >= most)
        g.fewer_next = g.kept > 1;
    int step = std::max(1, g.kept / 3);
    int tried = g.fewer_next ? g.kept - step : std::min(most, g.kept + step);
    if (tried == g.kept) {
        g.next_trial = INT_MAX;
        return;
    }
    gauge.trial = tried;
    gauge_set_working(p, tried);
}
