#include "io/shown.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "io/columns.h"
#include "io/term.h"

namespace {

// The length of the well-formed UTF-8 character at `at`, of the `left` bytes there, with the
// character in `c`; 0 when the byte at `at` does not begin one. Only the shortest form of a
// character is well-formed, and no surrogate is.
std::size_t utf8_char(const unsigned char* at, std::size_t left, char32_t& c)
{
    unsigned char lead = at[0];
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0; // below: an overlong form
        else if (lead == 0xed)
            high = 0x9f; // above: a surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90; // below: an overlong form
        else if (lead == 0xf4)
            high = 0x8f; // above: beyond U+10FFFF
    } else {
        return 0; // a continuation byte, an overlong lead (C0, C1) or beyond (F5 to FF)
    }
    if (left < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = at[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return 0;
        c = c << 6 | (next & 0x3f);
    }
    return length;
}

bool printable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return false;
    return !(c >= 0xfdd0 && c <= 0xfdef) && (c & 0xfffe) != 0xfffe;
}

// True when every byte of `name` is printable ASCII: nearly every name, which needs nothing more.
bool plain(const char* name, const char*& end)
{
    const char* at = name;
    while (*at >= 0x20 && *at < 0x7f)
        ++at;
    end = at;
    return *at == '\0';
}

// `name` with everything that is not a printable character in UTF-8 shown as "?".
const char* shown_on_screen(const char* name)
{
    const char* at;
    if (plain(name, at))
        return name;
    // Copied only when there is something to look at, and changed as it is copied.
    static std::string copy;
    copy.assign(name, static_cast<std::size_t>(at - name));
    bool changed = false;
    auto bytes = reinterpret_cast<const unsigned char*>(at);
    std::size_t left = std::strlen(at);
    while (left > 0) {
        char32_t c;
        std::size_t length = utf8_char(bytes, left, c);
        if (length > 0 && printable(c)) {
            copy.append(reinterpret_cast<const char*>(bytes), length);
        } else {
            copy.push_back('?');
            changed = true;
        }
        length = length > 0 ? length : 1;
        bytes += length;
        left -= length;
    }
    return changed ? copy.c_str() : name;
}

} // namespace

const char* shown_name(const char* name)
{
    return term_is_screen() ? shown_on_screen(name) : name;
}

const char* shown_error_name(const char* name)
{
    return term_is_error_screen() ? shown_on_screen(name) : name;
}

int shown_field(const char* shown, int columns)
{
    if (!term_is_screen())
        return columns;
    const char* at;
    if (plain(shown, at))
        return columns;
    // What shown_name gives is well-formed UTF-8 throughout.
    int extra = 0;
    auto bytes = reinterpret_cast<const unsigned char*>(at);
    std::size_t left = std::strlen(at);
    while (left > 0) {
        char32_t c;
        std::size_t length = utf8_char(bytes, left, c);
        if (length == 0)
            length = 1; // not from shown_name: a byte, a column
        extra += static_cast<int>(length) - (length > 1 ? char_columns(c) : 1);
        bytes += length;
        left -= length;
    }
    return columns + extra;
}

std::size_t shown_copy(std::string_view text, std::size_t& at, char* out, std::size_t room)
{
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t used = 0;
    while (at < text.size()) {
        char32_t c;
        std::size_t length = utf8_char(bytes + at, text.size() - at, c);
        bool kept = length > 0 && printable(c);
        std::size_t need = kept ? length : 1;
        if (used + need > room)
            break;
        if (kept)
            std::memcpy(out + used, text.data() + at, length);
        else
            out[used] = '?';
        used += need;
        at += length > 0 ? length : 1;
    }
    return used;
}
