#include <string>

#include "commands/json.h"
#include "fuzz/targets.h"

namespace {

// The code point of the UTF-8 sequence at `at`, decoded by its bit patterns, or -1 when no valid
// one starts there; `length` gets its length. Written apart from the program's own check, so
// that the two can disagree.
long decode_utf8(const std::string& s, std::size_t at, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    long code;
    long least;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (at + length > s.size())
        return -1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return -1;
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return -1;
    return code;
}

void put_utf8(std::string& out, long code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xe0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the JSON string at the start of `text` as a strict parser does, into `value`; returns
// the length it took, or 0 when it is no JSON string of valid Unicode.
std::size_t read_json_string(const std::string& text, std::string& value)
{
    value.clear();
    if (text.empty() || text[0] != '"')
        return 0;
    std::size_t at = 1;
    while (at < text.size()) {
        char c = text[at];
        if (c == '"')
            return at + 1;
        if (static_cast<unsigned char>(c) < 0x20)
            return 0;
        if (c != '\\') {
            std::size_t length;
            if (decode_utf8(text, at, length) < 0)
                return 0;
            value.append(text, at, length);
            at += length;
            continue;
        }
        if (at + 1 >= text.size())
            return 0;
        char e = text[at + 1];
        const char* plain = "\"\\/bfnrt";
        const char* meant = "\"\\/\b\f\n\r\t";
        std::size_t i = 0;
        while (plain[i] && plain[i] != e)
            ++i;
        if (plain[i]) {
            value.push_back(meant[i]);
            at += 2;
            continue;
        }
        if (e != 'u' || at + 6 > text.size())
            return 0;
        long code = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            int d = hex_digit(text[at + k]);
            if (d < 0)
                return 0;
            code = code * 16 + d;
        }
        // A lone surrogate is no Unicode; the program writes no pair.
        if (code >= 0xd800 && code <= 0xdfff)
            return 0;
        put_utf8(value, code);
        at += 6;
    }
    return 0;
}

} // namespace

void fuzz_json_text(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string out;
    bool whole = json_text(out, bytes);
    std::string value;
    if (!fuzz_check(read_json_string(out, value) == out.size(),
                    "the text is one JSON string of valid Unicode"))
        return;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        bool c1 = c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9f;
        if (!fuzz_check(c >= 0x20 && c != 0x7f && !c1,
                        "no control character stands in the text as it is"))
            return;
    }
    // What the text loses, only bytes that are no valid UTF-8, each as U+FFFD.
    std::string expected;
    bool valid = true;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length;
        if (decode_utf8(bytes, at, length) < 0) {
            expected.append("\xef\xbf\xbd");
            valid = false;
            at += 1;
        } else {
            expected.append(bytes, at, length);
            at += length;
        }
    }
    if (!fuzz_check(whole == valid, "the text is whole exactly when the bytes are UTF-8") ||
        !fuzz_check(value == expected, "the text reads as the bytes, U+FFFD for each invalid one"))
        return;

    // The field gives the bytes back: from the text, or else from its hexadecimal twin.
    std::string field;
    json_bytes_field(field, "name", bytes);
    std::size_t text_at = field.find(": ") + 2;
    std::size_t taken = read_json_string(field.substr(text_at), value);
    std::string rest = field.substr(text_at + taken);
    if (whole) {
        fuzz_check(rest.empty(), "a whole text has no hexadecimal twin");
        return;
    }
    std::string hex;
    if (!fuzz_check(rest.rfind(", \"name_hex\": ", 0) == 0 &&
                        read_json_string(rest.substr(14), hex) == rest.size() - 14,
                    "a text that is not whole is followed by its hexadecimal twin"))
        return;
    std::string back;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        back.push_back(static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1])));
    fuzz_check(hex.size() == 2 * bytes.size() && back == bytes,
               "the hexadecimal twin gives every byte back");
}
