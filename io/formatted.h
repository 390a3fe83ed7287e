// Formatted text handed on in one piece.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// What takes a formatted text: its bytes, how many, and the caller's context.
using formatted_sink = void (*)(const char* text, std::size_t size, void* context);

// Formats `format` with `args` (used up) and hands the whole text to `take` in one call: from the
// stack when it is short, else from memory taken for it (a long name). Returns false, handing
// nothing on, when memory lacks for it (errno ENOMEM) or the format is refused (EINVAL).
bool format_whole(formatted_sink take, void* context, const char* format, std::va_list args);

// As std::fprintf(to, format, ...), but the text is formatted first and then written with one
// call. Some C runtimes format character by character, each character a call into the stream,
// and look at the stream's handle again at each line end (under wine a round trip to its
// server); for the lines printed once a group or once an article that would cost more than the
// walk itself. Errors show on the stream as they would with fprintf.
void write_formatted(std::FILE* to, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
