/*
 * Keeps a text in one growing heap block or in a fixed lent one, with `size` never above `room`,
 * and reports a lack of space through errno.
 */
#include "engine/entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool made_append(made_text& text, const char* bytes, std::size_t size)
{
    // Subtracting cannot wrap, whereas size + text.size could.
    if (size > text.room - text.size) {
        if (text.lent) {
            errno = ENOMEM;
            return false;
        }
        // With 60 of 64 bytes used, appending 100 doubles the room to 128, then 256.
        std::size_t room = text.room < 64 ? 64 : text.room;
        while (room - text.size < size) {
            if (room > SIZE_MAX / 2) {
                errno = ENOMEM;
                return false;
            }
            room *= 2;
        }
        // Kept apart from text.bytes, which stays valid when realloc fails.
        void* grown = std::realloc(text.bytes, room);
        if (!grown) {
            errno = ENOMEM;
            return false;
        }
        text.bytes = static_cast<char*>(grown);
        text.room = room;
    }
    if (size > 0)
        std::memcpy(text.bytes + text.size, bytes, size);
    text.size += size;
    return true;
}

void made_clear(made_text& text)
{
    text.size = 0;
}

void made_release(made_text& text)
{
    if (!text.lent)
        std::free(text.bytes);
    text = made_text{};
}

void made_lend(made_text& text, char* room, std::size_t size)
{
    made_release(text);
    text.bytes = room;
    text.room = size;
    text.lent = true;
}
