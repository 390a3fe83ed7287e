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
        if (magnitude > rule.limit / 10 || (magnitude == rule.limit / 10 && digit > rule.limit % 10)) {
            if (!rule.clamp)
                return {.status = decimal_status::out_of_range};
            magnitude = rule.limit;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    std::size_t digits = at - first;
    if (digits == 0 || (!rule.zeros && digits > 1 && text[first] == '0') ||
        (!rule.trailing && at < size))
        return {};
    return {.status = decimal_status::number, .negative = negative, .magnitude = magnitude};
}
