#include "commands/json.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "testing/zone.h"

namespace {

TEST(JsonText, KeepsValidUtf8AndEscapesControlsQuotesAndInvalidBytes)
{
    const struct {
        std::string bytes;
        std::string text;
        bool whole;
    } cases[] = {
        {"alt.test", "\"alt.test\"", true},
        {"", "\"\"", true},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\"", true},
        {"t\tn\nr\r\x01\x1f\x7f", "\"t\\tn\\nr\\r\\u0001\\u001f\\u007f\"", true},
        // UTF-8 of two, three and four bytes as it is; the C1 controls as escapes.
        {"gr\xc3\xbcn \xe2\x82\xac \xf0\x9f\x93\xb0 \xc2\xa0",
         "\"gr\xc3\xbcn \xe2\x82\xac \xf0\x9f\x93\xb0 \xc2\xa0\"", true},
        {"\xc2\x80\xc2\x9b\xc2\x9f", "\"\\u0080\\u009b\\u009f\"", true},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", true},
        // Each byte of what is not valid UTF-8 stands as U+FFFD: a lone byte, a cut sequence,
        // overlong forms, a surrogate, beyond U+10FFFF, a sequence cut by the end.
        {"a\xff"
         "b",
         "\"a\\ufffdb\"", false},
        {"\x9b[2J", "\"\\ufffd[2J\"", false},
        {"\xc3(", "\"\\ufffd(\"", false},
        {"\xc0\xaf\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"", false},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", false},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", false},
        {"\xe2\x82", "\"\\ufffd\\ufffd\"", false},
        {"\xf0\x9f\x93", "\"\\ufffd\\ufffd\\ufffd\"", false},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        EXPECT_EQ(json_text(out, c.bytes), c.whole) << c.text;
        EXPECT_EQ(out, "<" + c.text) << c.text;
    }
}

TEST(JsonBytesField, AddsTheHexOfTheBytesOnlyWhenTheTextLosesAny)
{
    std::string out;
    json_bytes_field(out, "name", "a\nb");
    EXPECT_EQ(out, "\"name\": \"a\\nb\"");
    out.clear();
    // The length is given because the bytes include a NUL. One lost byte, ff, brings the hex of
    // all five.
    json_bytes_field(out, "name", std::string("a\xff\x00\x10 ", 5));
    EXPECT_EQ(out, "\"name\": \"a\\ufffd\\u0000\\u0010 \", \"name_hex\": \"61ff001020\"");
}

TEST(JsonLocalTime, GivesTheLocalTimeWithTheZonesOffset)
{
    zone_guard guard;
    const std::int64_t winter = 1767323045; // 2026-01-02 03:04:05 UTC
    const struct {
        const char* zone;
        std::int64_t utc;
        const char* text;
    } cases[] = {
        {"UTC", winter, "\"2026-01-02T03:04:05+00:00\""},
        {"ABC-10:30", winter, "\"2026-01-02T13:34:05+10:30\""},
        {"ABC4:15", winter, "\"2026-01-01T22:49:05-04:15\""},
        {"UTC", 0, "\"1970-01-01T00:00:00+00:00\""},
        // An offset with seconds, as old local mean times have, has no ISO 8601 form: UTC then.
        {"LMT-0:19:32", winter, "\"2026-01-02T03:04:05Z\""},
        {"LMT0:19:32", -1, "\"1969-12-31T23:59:59Z\""},
    };
    for (const auto& c : cases) {
        use_zone(c.zone);
        std::string out;
        json_local_time(out, c.utc);
        EXPECT_EQ(out, c.text) << c.zone << " " << c.utc;
    }
    use_zone("UTC");
    std::string out;
    json_local_time(out, INT64_MIN);
    EXPECT_EQ(out, "null");
}

} // namespace
