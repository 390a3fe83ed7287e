#include <charconv>
#include <string>

#include "fuzz/targets.h"
#include "spool/walk.h"

void fuzz_article_number(const std::uint8_t* data, std::size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    std::uint32_t n = article_number(name.c_str());

    std::size_t sign_at = name.find_first_not_of(" \t");
    if (sign_at == std::string::npos)
        sign_at = name.size();
    bool negative = name[sign_at] == '-';
    std::size_t digits_at = sign_at + (name[sign_at] == '-' || name[sign_at] == '+');
    std::size_t digits_end = name.find_first_not_of("0123456789", digits_at);
    if (digits_end == std::string::npos)
        digits_end = name.size();

    // The standard conversion is the oracle, past the leading zeros: the value where it fits in
    // 32 bits and has no minus sign, else 0, as for a name without digits.
    std::size_t significant_at = name.find_first_not_of('0', digits_at);
    if (significant_at == std::string::npos || significant_at > digits_end)
        significant_at = digits_end;
    std::uint32_t want = 0;
    std::from_chars_result read =
        std::from_chars(name.data() + significant_at, name.data() + digits_end, want);
    if (read.ec != std::errc{} || negative)
        want = 0;
    if (!fuzz_check(n == want, "the number is the 32-bit value of the leading digits, or 0"))
        return;
    // Whatever follows the digits does not count, and neither do leading zeros.
    std::string head = name.substr(0, digits_end);
    if (!fuzz_check(article_number(head.c_str()) == n, "what follows the digits is ignored"))
        return;
    std::string padded = std::string(name).insert(digits_at, "000");
    fuzz_check(article_number(padded.c_str()) == n, "leading zeros do not change the number");
}
