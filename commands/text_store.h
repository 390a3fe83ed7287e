// Texts kept for as long as a command needs them, and the hash that the sets and indexes of
// texts place them by. An allocation that fails is said to the caller, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct text_block;

// Room for texts, a block at a time; a text longer than a block gets one of its own size. The
// texts never move, and all go back at once.
struct text_arena {
    text_block* blocks = nullptr;
    char* free_at = nullptr;
    std::size_t free_left = 0;
};

// Room for `size` bytes that stay until arena_free; null when there is no memory for it.
char* arena_take(text_arena& arena, std::size_t size);

// Gives back all the arena's room.
void arena_free(text_arena& arena);

// The hash of `size` bytes, eight at a time: any bytes, NUL included. Its low bits spread well
// enough to place a text in an open-addressed table by them.
inline std::uint64_t text_hash(const char* bytes, std::size_t size)
{
    std::uint64_t h = 0x9e3779b97f4a7c15u ^ size;
    for (; size >= 8; bytes += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        h = (h ^ word) * 0xbf58476d1ce4e5b9u;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < size; ++i)
        tail |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    h = (h ^ tail) * 0x94d049bb133111ebu;
    return h ^ (h >> 29);
}
