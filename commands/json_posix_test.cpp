#include "commands/json.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "testing/zone.h"

namespace {

// Years the POSIX host converts beyond what Windows does: outside 0 to 9999 with their sign.
TEST(JsonLocalTime, YearsOutsideFourDigitsHaveTheirSign)
{
    zone_guard guard;
    use_zone("UTC");
    const struct {
        std::int64_t utc;
        const char* text;
    } cases[] = {
        {-62135596801, "\"0000-12-31T23:59:59+00:00\""},
        {-62167219201, "\"-0001-12-31T23:59:59+00:00\""},
        {253402300799, "\"9999-12-31T23:59:59+00:00\""},
        {253402300800, "\"+10000-01-01T00:00:00+00:00\""},
    };
    for (const auto& c : cases) {
        std::string out;
        json_local_time(out, c.utc);
        EXPECT_EQ(out, c.text) << c.utc;
    }
}

// Where daylight saving time changes the offset, the one in force at the moment. (The Windows C
// runtime keeps a year's changes from one zone to the next, and follows its own rules.)
TEST(JsonLocalTime, GivesTheOffsetInForceWhereDaylightSavingTimeChangesIt)
{
    zone_guard guard;
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        std::int64_t utc;
        const char* text;
    } cases[] = {
        {1767323045, "\"2026-01-02T04:04:05+01:00\""},
        {1783134245, "\"2026-07-04T05:04:05+02:00\""},
        {1792889999, "\"2026-10-25T02:59:59+02:00\""}, // the hour that comes twice
        {1792890000, "\"2026-10-25T02:00:00+01:00\""},
    };
    for (const auto& c : cases) {
        std::string out;
        json_local_time(out, c.utc);
        EXPECT_EQ(out, c.text) << c.utc;
    }
}

} // namespace
