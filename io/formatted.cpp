/*
 * Turns a printf-style format into one finished text and passes it to a sink in a single call. A
 * first pass into a stack buffer also measures the text, and only one that does not fit is
 * formatted again into allocated memory.
 */
#include "io/formatted.h"

#include <cerrno>

#include "io/alloc.h"

bool format_whole(formatted_sink take, void* context, const char* format, std::va_list args)
{
    char small[256];
    std::va_list again;
    // Copied before the first vsnprintf, which leaves `args` unusable for a second pass.
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    bool ok = true;
    if (length < 0) {
        errno = EINVAL;
        ok = false;
    } else if (static_cast<std::size_t>(length) < sizeof small) {
        // At most 255 characters come this way; 256 would leave no room for the terminator.
        take(small, static_cast<std::size_t>(length), context);
    } else {
        auto size = static_cast<std::size_t>(length) + 1;
        char* large = alloc_new_array<char>(size);
        if (large) {
            std::vsnprintf(large, size, format, again);
            take(large, size - 1, context);
            // The text is freed here, so a sink must not keep the pointer.
            alloc_delete_array(large, size);
        } else {
            errno = ENOMEM;
            ok = false;
        }
    }
    va_end(again);
    return ok;
}

namespace {

void write_to_stream(const char* text, std::size_t size, void* context)
{
    std::fwrite(text, 1, size, static_cast<std::FILE*>(context));
}

} // namespace

void write_formatted(std::FILE* to, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // Without the memory for a long text, the stream's own formatting.
    if (!format_whole(write_to_stream, to, format, args))
        std::vfprintf(to, format, again);
    va_end(again);
    va_end(args);
}
