#include "io/formatted.h"

#include "io/alloc.h"

bool write_formatted_list(std::FILE* to, const char* format, std::va_list args)
{
    char small[256];
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    bool ok;
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        ok = std::fwrite(small, 1, static_cast<std::size_t>(length), to) ==
             static_cast<std::size_t>(length);
        va_end(again);
        return ok;
    }
    // A long name: room for the whole text, or the stream's own formatting when there is none.
    char* large = length >= 0 ? alloc_new_array<char>(static_cast<std::size_t>(length) + 1) : nullptr;
    if (large) {
        std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, again);
        ok = std::fwrite(large, 1, static_cast<std::size_t>(length), to) ==
             static_cast<std::size_t>(length);
        alloc_delete_array(large, static_cast<std::size_t>(length) + 1);
    } else {
        ok = std::vfprintf(to, format, again) >= 0;
    }
    va_end(again);
    return ok;
}

bool write_formatted(std::FILE* to, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    bool ok = write_formatted_list(to, format, args);
    va_end(args);
    return ok;
}
