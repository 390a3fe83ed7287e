#include "io/shown.h"

#include <cstddef>
#include <string>

#include "io/term.h"

namespace {

// The number of bytes at `at` that make one control character: 1 for an ASCII control, 2 for a
// C1 control in UTF-8 (C2 80 to C2 9F), 0 for anything else. Other bytes from 0x80 up are left
// alone: they are the bytes of the UTF-8 names that terminals show as letters.
std::size_t control_at(const char* at)
{
    auto byte = static_cast<unsigned char>(at[0]);
    if (byte < 0x20 || byte == 0x7f)
        return 1;
    auto next = static_cast<unsigned char>(at[1]);
    return byte == 0xc2 && next >= 0x80 && next <= 0x9f ? 2 : 0;
}

} // namespace

const char* shown_name(const char* name)
{
    if (!term_is_screen())
        return name;
    const char* at = name;
    while (*at && control_at(at) == 0)
        ++at;
    if (!*at)
        return name;
    // Copied only when there is something to change: most names have nothing.
    static std::string copy;
    copy.assign(name);
    for (std::size_t i = static_cast<std::size_t>(at - name); i < copy.size(); ++i)
        if (std::size_t n = control_at(copy.c_str() + i))
            copy.replace(i, n, n, '?');
    return copy.c_str();
}
