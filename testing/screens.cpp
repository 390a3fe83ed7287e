/*
 * Picks out of captured output the parts that tests compare. after_greeting checks the banner by
 * shape through matches, so any date and time will pass, and sorted_lines takes order out of a
 * comparison while keeping duplicates.
 */
#include "testing/screens.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// `pattern`: 'A' an upper-case letter, 'a' lower case, '9' a digit, '_' a blank or digit; any
// other character stands for itself.
bool matches(const std::string& text, std::size_t at, const std::string& pattern)
{
    // Text shorter than the pattern is a mismatch, which also keeps text[at + i] in range below.
    if (text.size() < at + pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The character tests are undefined for negative values, which a plain char above 0x7f can
        // have.
        unsigned char c = static_cast<unsigned char>(text[at + i]);
        bool ok = pattern[i] == 'A'   ? std::isupper(c)
                  : pattern[i] == 'a' ? std::islower(c)
                  : pattern[i] == '9' ? std::isdigit(c)
                  : pattern[i] == '_' ? (c == ' ' || std::isdigit(c))
                                      : c == static_cast<unsigned char>(pattern[i]);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string after_greeting(const std::string& out)
{
    // The fixed words hold none of the four pattern characters, so they match literally; "_9"
    // takes " 5" as well as "15".
    const std::string banner = "\n\nSPINDREL  Ver. Aaa _9 9999 99:99:99\n\n";
    if (!matches(out, 0, banner))
        return "<no banner>" + out;
    std::size_t notice_end = out.find('\n', banner.size());
    // The notice must be one non-empty line with a blank line after it.
    if (notice_end == std::string::npos || notice_end == banner.size() ||
        out.compare(notice_end, 2, "\n\n") != 0)
        return "<no banner>" + out;
    return out.substr(notice_end + 2);
}

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}
