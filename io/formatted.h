// Formatted text handed to a stream in one piece.
#pragma once

#include <cstdio>

// As std::fprintf(to, format, ...), but the text is formatted first and then written with one
// call. Some C runtimes format character by character, each character a call into the stream,
// and look at the stream's handle again at each line end (under wine a round trip to its
// server); for the lines printed once a group or once an article that would cost more than the
// walk itself. Errors show on the stream as they would with fprintf.
void write_formatted(std::FILE* to, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
