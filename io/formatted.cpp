#include "io/formatted.h"

#include <cstdarg>
#include <memory>
#include <new>

void write_formatted(std::FILE* to, const char* format, ...)
{
    char small[256];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        std::fwrite(small, 1, static_cast<std::size_t>(length), to);
        va_end(again);
        return;
    }
    // A long name: room for the whole text, or the stream's own formatting when there is none.
    std::unique_ptr<char[]> large;
    if (length >= 0)
        large.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
    if (large) {
        std::vsnprintf(large.get(), static_cast<std::size_t>(length) + 1, format, again);
        std::fwrite(large.get(), 1, static_cast<std::size_t>(length), to);
    } else {
        std::vfprintf(to, format, again);
    }
    va_end(again);
}
