/*
 * Builds JSON text by appending to a string the caller owns, so calls in a row make up a document.
 * json_text walks its input one UTF-8 sequence at a time and lets utf8_length decide what can be
 * kept; json_bytes_field uses its result to decide whether a hexadecimal copy must follow.
 * json_local_time works apart from them, deriving the zone's offset from the local fields.
 */
#include "commands/json.h"

#include <cinttypes>
#include <cstdio>

#include "engine/local_time.h"

namespace {

void append_escape(std::string& out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out.append(escape);
}

} // namespace

std::size_t utf8_length(const unsigned char* at, std::size_t left)
{
    unsigned char lead = at[0];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    // 0x80 to 0xbf cannot lead a sequence, and 0xc0 and 0xc1 could lead only overlong forms, so
    // they end in the last branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // The length is tested first, so a cut sequence is refused before a byte past the end is read.
    // E0 80 AF fails here because 0x80 is below the 0xa0 set for that lead.
    if (left < length || at[1] < low || at[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xbf)
            return 0;
    return length;
}

bool json_text(std::string& out, const std::string& bytes)
{
    bool whole = true;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    out.push_back('"');
    while (left > 0) {
        std::size_t length = utf8_length(at, left);
        unsigned char c = at[0];
        if (length == 0) {
            out.append("\\ufffd");
            whole = false;
            // One byte is consumed, so the next is judged afresh: C3 28 gives U+FFFD and then a
            // plain parenthesis.
            length = 1;
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c < 0x20 || c == 0x7f) {
            append_escape(out, c);
        } else if (c == 0xc2 && at[1] <= 0x9f) {
            append_escape(out, at[1]); // a C1 control, which terminals take as an escape
        } else {
            out.append(reinterpret_cast<const char*>(at), length);
        }
        at += length;
        left -= length;
    }
    out.push_back('"');
    return whole;
}

// The key is appended unescaped, so it must hold nothing that JSON would have to escape.
void json_bytes_field(std::string& out, const char* key, const std::string& bytes)
{
    out.push_back('"');
    out.append(key);
    out.append("\": ");
    if (json_text(out, bytes))
        return;
    out.append(", \"");
    out.append(key);
    out.append("_hex\": \"");
    static const char digits[] = "0123456789abcdef";
    for (char c : bytes) {
        // A plain char may be negative, and so would be the index made from it.
        auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    out.push_back('"');
}

void json_local_time(std::string& out, std::int64_t utc)
{
    local_time fields;
    int second = 0;
    if (!local_time_from_utc(utc, fields, second)) {
        out.append("null");
        return;
    }
    // The offset is the local minute read as UTC less the moment at the start of that minute.
    std::int64_t offset = days_from_civil(fields.year, fields.month, fields.day) * 86400 +
                          fields.hour * 3600 + fields.minute * 60 - (utc - second);
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off before dividing: -15300 becomes 15300, which gives 4 hours and 15
    // minutes for -04:15.
    std::int64_t magnitude = offset < 0 ? -offset : offset;
    // An offset of whole minutes is written as ISO 8601 and RFC 3339 write one; one with seconds
    // (a zone's old local mean time) has no such form, so the moment is written in UTC instead.
    bool in_utc = magnitude % 60 != 0;
    if (in_utc) {
        // Division rounds toward zero, so a moment before 1970 that is not at midnight needs one
        // day less: -1 gives day -1 and second 86399, which is 23:59:59.
        std::int64_t day = utc / 86400 - (utc % 86400 < 0);
        std::int64_t in_day = utc - day * 86400;
        civil_from_days(day, fields);
        fields.hour = static_cast<int>(in_day / 3600);
        fields.minute = static_cast<int>(in_day / 60 % 60);
        second = static_cast<int>(in_day % 60);
    }
    char text[96];
    // The closing quote is left to the suffix below. The width of 5 counts the sign, so year -1 is
    // written -0001.
    int length = std::snprintf(
        text, sizeof text,
        fields.year >= 0 && fields.year <= 9999 ? "\"%04" PRId64 "-%02d-%02dT%02d:%02d:%02d"
                                                : "\"%+05" PRId64 "-%02d-%02dT%02d:%02d:%02d",
        fields.year, fields.month, fields.day, fields.hour, fields.minute, second);
    out.append(text, static_cast<std::size_t>(length));
    if (in_utc) {
        out.append("Z\"");
        return;
    }
    length =
        std::snprintf(text, sizeof text, "%c%02d:%02d\"", sign, static_cast<int>(magnitude / 3600),
                      static_cast<int>(magnitude / 60 % 60));
    out.append(text, static_cast<std::size_t>(length));
}
