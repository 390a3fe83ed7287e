// The pieces of the JSON documents that "stats --json" and "expire --json" print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the valid UTF-8 sequence that starts at `at` (of `left` bytes, at least one), or
// 0 when none starts there: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t utf8_length(const unsigned char* at, std::size_t left);

// Appends `bytes` as a JSON string, quotes included, that holds only valid Unicode, so that every
// parser takes it: valid UTF-8 as it is, but the quote, the backslash and every control character
// (U+0000 to U+001F, U+007F and U+0080 to U+009F) as JSON escapes, which keep them and never
// reach a terminal as they are; and each byte of a sequence that is not valid UTF-8 as U+FFFD.
// Returns false when a byte was replaced so, and the string alone does not give `bytes` back.
bool json_text(std::string& out, const std::string& bytes);

// Appends `"key": ` and the value of `bytes` as json_text makes it, and then, when that does not
// give every byte back, `, "key_hex": ` and the bytes as a string of two lower-case hexadecimal
// digits each, in their order.
void json_bytes_field(std::string& out, const char* key, const std::string& bytes);

// Appends the moment `utc` (seconds since 1970-01-01 00:00 UTC) as a JSON string in local time,
// ISO 8601 with the zone's offset then in force: "2026-01-02T04:04:05+01:00" (a year outside 0
// to 9999 with its sign). Where that offset is not of whole minutes (a zone's old local mean
// time, such as +00:19:32), which ISO 8601 and RFC 3339 cannot write, the moment is given in UTC
// instead: "1930-01-02T03:04:05Z". Appends null when the host cannot give the moment a local time.
void json_local_time(std::string& out, std::int64_t utc);
