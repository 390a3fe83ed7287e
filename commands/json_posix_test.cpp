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

} // namespace
