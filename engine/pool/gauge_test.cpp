#include "engine/pool/gauge.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One look of the walker at the walk: how long since the look before, the entries fetched
// meanwhile, the chunks of the store out (of 512), and the workers the gauge then wants.
struct look {
    int ms;
    std::uint64_t fetched;
    int out;
    int wants;
};

// A walk of made-up looks: `steady` windows of 16 ms at 1,000 entries each, in which every
// worker works, then the looks listed.
struct walk_case {
    const char* rule;
    int workers; // started and to start, as the walk begins
    int running; // started, at each look
    int steady;
    std::vector<look> looks;
};

// The gauge's rules, each shown by a walk of made-up looks, with no thread, clock or pool: when a
// trial starts, how it is judged against the windows on both sides, when fewer or more are kept,
// how long the next trial waits, and how the two phases are told apart and kept apart.
TEST(Gauge, WantsWhatItsRulesSayAtEachLook)
{
    const walk_case cases[] = {
        {"the first trial, of a third fewer, comes at window 16", 8, 8, 15, {{16, 1000, 0, 6}}},
        {"a look before a window's end counts no window",
         8,
         8,
         15,
         {{8, 500, 0, 8}, {7, 500, 0, 8}, {1, 100, 0, 6}}},
        {"a trial faster than both sides by the gain is kept, and fewer tried at once",
         8,
         8,
         15,
         {{16, 1000, 0, 6}, {16, 1200, 0, 8}, {16, 1000, 0, 4}}},
        {"a trial faster by the gain exactly is not kept",
         8,
         8,
         15,
         {{16, 1000, 0, 6}, {16, 1100, 0, 8}, {16, 1000, 0, 8}}},
        {"a trial faster than the window before only is not kept; the next waits 2, then 4",
         8,
         8,
         15,
         {{16, 1000, 0, 6},
          {16, 1200, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 6},
          {16, 1400, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 8},
          {16, 1400, 0, 6}}},
        {"a trial of more after fewer were kept is kept when no slower by the gain",
         8,
         8,
         15,
         {{16, 1000, 0, 6},
          {16, 1200, 0, 8},
          {16, 1000, 0, 4},
          {16, 900, 0, 6},
          {16, 1000, 0, 6},
          {16, 1000, 0, 8},
          {16, 950, 0, 6},
          {16, 1000, 0, 6},
          {16, 1000, 0, 8}}},
        {"a trial of more slower by more than the gain is not kept",
         8,
         8,
         15,
         {{16, 1000, 0, 6},
          {16, 1200, 0, 8},
          {16, 1000, 0, 4},
          {16, 900, 0, 6},
          {16, 1000, 0, 6},
          {16, 1000, 0, 8},
          {16, 900, 0, 6},
          {16, 1000, 0, 6},
          {16, 1000, 0, 6}}},
        {"fewer are tried of the workers running, not of those the walk began with",
         8,
         5,
         15,
         {{16, 1000, 0, 4}}},
        {"one worker is never tried fewer, and none is tried more than run",
         1,
         1,
         15,
         {{16, 1000, 0, 1}, {16, 1000, 0, 1}}},
        {"the store all but out of chunks is the other phase: 479 of 512 are not",
         8,
         8,
         15,
         {{16, 1000, 479, 6}}},
        {"a change of phase ends the trial, which is tried again back in its phase",
         8,
         8,
         15,
         {{16, 1000, 0, 6},
          {16, 1000, 480, 8},
          {16, 1000, 480, 6},
          {16, 1000, 0, 8},
          {16, 1000, 0, 6}}},
        {"a phase keeps its own count; that of one directory never above that of many",
         8,
         8,
         15,
         {{16, 1000, 0, 6},
          {16, 1200, 0, 8},
          {16, 1000, 0, 4},
          {16, 1000, 500, 6},
          {16, 1000, 500, 4},
          {16, 1000, 0, 6}}},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.rule);
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::uint64_t fetched = 7;
        gauge_state gauge = gauge_start(now, fetched, c.workers);
        std::vector<look> looks(static_cast<std::size_t>(c.steady), look{16, 1000, 0, c.workers});
        looks.insert(looks.end(), c.looks.begin(), c.looks.end());
        for (std::size_t i = 0; i < looks.size(); ++i) {
            now += std::chrono::milliseconds(looks[i].ms);
            fetched += looks[i].fetched;
            int wants = gauge_look(gauge, {now, fetched, looks[i].out, 512, c.running});
            EXPECT_EQ(wants, looks[i].wants) << "look " << i + 1;
        }
    }
}

} // namespace
