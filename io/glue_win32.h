// What the Windows host files share: names converted between UTF-8, in which the program holds
// them, and UTF-16, in which the host's calls take them; and the host's error codes as errno.
#pragma once

#include <cstddef>
#include <string>

// The UTF-16 form of UTF-8 `text`. A byte that is not valid UTF-8 becomes U+FFFD, so such a
// name reaches no file.
std::wstring wide_from_utf8(const std::string& text);

// The UTF-8 form of `size` UTF-16 units at `text`.
std::string utf8_from_wide(const wchar_t* text, std::size_t size);

// Sets errno to the nearest match of the host's error code `code` (GetLastError's).
void set_errno_from(unsigned long code);
