/*
 * Runs read_decimal over one table of texts, each under one of four rules, and compares what comes
 * back as a single word. Folding status, sign and magnitude into one string lets a row state its
 * whole expected result in one field. The rules differ in what they allow around the digits, in
 * the limit, and in whether a number past it is refused or clamped.
 */
#include "io/decimal.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// What the reader gives, in one word: "n" and the magnitude (with "-" when negative), "none" or
// "range".
std::string read_as(const std::string& text, const decimal_rule& rule)
{
    decimal_value v = read_decimal(text, rule);
    if (v.status == decimal_status::none)
        return "none";
    if (v.status == decimal_status::out_of_range)
        return "range";
    // The sign is kept apart from the magnitude, so the full unsigned 64-bit range can be shown
    // with a "-" before it.
    std::string number = v.negative ? "-" : "";
    return number.append(std::to_string(v.magnitude));
}

TEST(Decimal, EachRuleTakesWhatItNamesAndNothingElse)
{
    const decimal_rule strict{};
    // The limit bounds the magnitude on both sides of zero: "-1001" is clamped to -1000, not
    // refused.
    const decimal_rule typed{.blanks = true,
                             .plus = true,
                             .minus = true,
                             .limit = 1000,
                             .clamp = true,
                             .trailing = true};
    const decimal_rule small{.limit = 255};
    const decimal_rule plain{.zeros = false, .limit = 9};
    struct row {
        const char* what;
        // A std::string, not a pointer, so that the row "12\0" keeps its third byte and the reader
        // sees a NUL inside the text.
        std::string text;
        const decimal_rule& rule;
        const char* want;
    };
    const row rows[] = {
        {"digits", "0012", strict, "12"},
        {"empty", "", strict, "none"},
        {"blank first", " 12", strict, "none"},
        {"sign", "+12", strict, "none"},
        {"text after", "12a", strict, "none"},
        {"NUL after", std::string("12\0", 3), strict, "none"},
        {"the most 64 bits hold", "18446744073709551615", strict, "18446744073709551615"},
        {"one past", "18446744073709551616", strict, "range"},
        {"refused as soon as seen", "18446744073709551616a", strict, "range"},
        {"limit itself", "255", small, "255"},
        {"past the limit", "256", small, "range"},
        {"blanks and tabs", " \t-42 days", typed, "-42"},
        {"plus", "+7", typed, "7"},
        {"sign alone", "-", typed, "none"},
        {"two signs", "--3", typed, "none"},
        {"no digits", "x", typed, "none"},
        {"clamped", "99999999999999999999999", typed, "1000"},
        {"clamped negative", "-1001", typed, "-1000"},
        {"0 alone", "0", plain, "0"},
        {"a leading zero", "07", plain, "none"},
        {"past a limit below ten", "12", plain, "range"},
    };
    for (const row& r : rows)
        EXPECT_EQ(read_as(r.text, r.rule), r.want) << r.what;
}

} // namespace
