/*
 * Hands out room from the newest block of a linked list and frees all blocks together; sizes are
 * not rounded up, so callers cannot count on alignment.
 */
#include "commands/text_store.h"

#include <cstdlib>

struct text_block {
    text_block* next;
};

namespace {

constexpr std::size_t block_bytes = 64 * 1024;

} // namespace

char* arena_take(text_arena& arena, std::size_t size)
{
    if (size > arena.free_left) {
        // A request for 100000 bytes gets exactly that; one for 10 gets 65536 and leaves 65526.
        // Room left in the previous block is not used again.
        std::size_t want = sizeof(text_block) + (size > block_bytes ? size : block_bytes);
        auto* block = static_cast<text_block*>(std::malloc(want));
        if (!block)
            return nullptr;
        block->next = arena.blocks;
        arena.blocks = block;
        arena.free_at = reinterpret_cast<char*>(block + 1);
        arena.free_left = want - sizeof(text_block);
    }
    char* at = arena.free_at;
    arena.free_at += size;
    arena.free_left -= size;
    return at;
}

void arena_free(text_arena& arena)
{
    while (arena.blocks) {
        text_block* next = arena.blocks->next;
        std::free(arena.blocks);
        arena.blocks = next;
    }
    arena = text_arena{};
}
