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

    // Where the number fits in 64 bits, the standard conversion is the oracle: the value reduced
    // to 32 bits, negated for a minus sign, and 0 for a name without digits.
    if (digits_end - digits_at <= 19) {
        std::uint64_t value = 0;
        std::from_chars(name.data() + digits_at, name.data() + digits_end, value);
        std::uint32_t want = static_cast<std::uint32_t>(value);
        if (negative)
            want = 0u - want;
        if (!fuzz_check(n == want, "the number is the decimal value of the leading digits"))
            return;
    }
    // Whatever follows the digits does not count, and neither do leading zeros.
    std::string head = name.substr(0, digits_end);
    if (!fuzz_check(article_number(head.c_str()) == n, "what follows the digits is ignored"))
        return;
    std::string padded = std::string(name).insert(digits_at, "000");
    fuzz_check(article_number(padded.c_str()) == n, "leading zeros do not change the number");
}
