// The one reader of decimal numbers in text: the days typed for "e", an article's file name, the
// marks of an active file, the command line's DAYS. Each caller names the rule it reads by.
#pragma once

#include <cstdint>
#include <string_view>

// How a number is read. The defaults read the strictest form: decimal digits, nothing before or
// after them, any count of them up to what 64 bits hold.
struct decimal_rule {
    bool blanks = false;              // blanks and tabs before the number are skipped
    bool plus = false;                // a "+" may stand before the digits
    bool minus = false;               // a "-" may stand before the digits (the result says it did)
    bool zeros = true;                // the digits may begin with a 0; else only "0" itself may
    std::uint64_t limit = UINT64_MAX; // the largest magnitude that is taken
    bool clamp = false;    // a larger magnitude gives `limit`; else it is refused, as soon as seen
    bool trailing = false; // text after the digits is passed over; else the text is no number
};

enum class decimal_status : unsigned char {
    number,       // a number by the rule: `magnitude` and `negative` hold it
    none,         // no digits where the rule wants them, or text where it wants none
    out_of_range, // digits beyond `limit`, with the rule refusing them
};

struct decimal_value {
    decimal_status status = decimal_status::none;
    bool negative = false;       // a "-" stood before the digits
    std::uint64_t magnitude = 0; // 0 unless status is number
};

// Reads the number at the start of `text` by `rule`.
decimal_value read_decimal(std::string_view text, const decimal_rule& rule);
