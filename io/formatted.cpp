/*
 * Formats into a stack buffer and writes the result with one fwrite; longer text is formatted a
 * second time, into a heap block of the measured length.
 */
#include "io/formatted.h"

#include <cstdarg>

#include "io/alloc.h"

void write_formatted(std::FILE* to, const char* format, ...)
{
    char small[256];
    std::va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // The length leaves out the NUL: 255 still fits, 256 was cut short.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        std::fwrite(small, 1, static_cast<std::size_t>(length), to);
        va_end(again);
        return;
    }
    // A long name: room for the whole text, or the stream's own formatting when there is none.
    char* large = length >= 0 ? alloc_new_array<char>(static_cast<std::size_t>(length) + 1) : nullptr;
    if (large) {
        std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, again);
        std::fwrite(large, 1, static_cast<std::size_t>(length), to);
        alloc_delete_array(large, static_cast<std::size_t>(length) + 1);
    } else {
        std::vfprintf(to, format, again);
    }
    va_end(again);
}
