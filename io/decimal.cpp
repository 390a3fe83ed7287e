/*
 * Reads a number in one pass from the left: blanks, one sign, then digits, with the form checked
 * last, so a refused magnitude gives out_of_range even when bad text follows.
 */
#include "io/decimal.h"

decimal_value read_decimal(std::string_view text, const decimal_rule& rule)
{
    std::size_t at = 0, size = text.size();
    if (rule.blanks)
        while (at < size && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    bool negative = false;
    if (at < size && ((rule.plus && text[at] == '+') || (rule.minus && text[at] == '-'))) {
        negative = text[at] == '-';
        ++at;
    }
    std::size_t first = at;
    std::uint64_t magnitude = 0;
    for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at) {
        auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // No division: the walk reads a number in every article's name.
        std::uint64_t next;
        // Clamping keeps consuming digits: with limit 50, "512" goes 5, 51 cut to 50, 502 cut to
        // 50.
        if (__builtin_mul_overflow(magnitude, 10, &next) ||
            __builtin_add_overflow(next, digit, &next) || next > rule.limit) {
            if (!rule.clamp)
                return {.status = decimal_status::out_of_range};
            next = rule.limit;
        }
        magnitude = next;
    }
    std::size_t digits = at - first;
    // Digits are counted after the sign, so "-" alone is none, and without zeros "-07" is too.
    if (digits == 0 || (!rule.zeros && digits > 1 && text[first] == '0') ||
        (!rule.trailing && at < size))
        return {};
    return {.status = decimal_status::number, .negative = negative, .magnitude = magnitude};
}
