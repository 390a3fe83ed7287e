/*
 * Keeps each distinct string once, behind an open-addressed table with linear probing. Adding
 * first looks for the bytes, then makes sure of a free slot, then copies the string into the
 * arena. Its pointer is stored last, so an allocation that fails leaves the set's strings as they
 * were.
 */
#include "commands/text_set.h"

#include <cstdlib>
#include <cstring>

namespace {

// A power of two, doubled from there on, so that size - 1 works as a mask for the hash.
constexpr std::size_t first_slots = 64;

std::uint32_t kept_size(const char* kept)
{
    std::uint32_t size;
    std::memcpy(&size, kept, sizeof size);
    return size;
}

std::uint64_t kept_hash(const char* kept)
{
    return text_hash(kept + sizeof(std::uint32_t), kept_size(kept));
}

// The slots grown so that one more string leaves them at most two thirds full.
bool make_room(text_set& set)
{
    std::size_t slots = set.slots ? set.mask + 1 : 0;
    // With 64 slots the 42nd string still fits (126 <= 128); the 43rd (129) doubles them to 128.
    if (set.slots && (set.count + 1) * 3 <= slots * 2)
        return true;
    std::size_t size = set.slots ? slots * 2 : first_slots;
    auto** grown = static_cast<const char**>(std::calloc(size, sizeof(const char*)));
    if (!grown)
        return false;
    for (std::size_t i = 0; i < slots; ++i) {
        if (!set.slots[i])
            continue;
        std::size_t at = kept_hash(set.slots[i]) & (size - 1);
        while (grown[at])
            at = (at + 1) & (size - 1);
        grown[at] = set.slots[i];
    }
    // Only the table is replaced; the strings stay where they are in the arena.
    std::free(set.slots);
    set.slots = grown;
    set.mask = size - 1;
    return true;
}

} // namespace

set_add text_set_add(text_set& set, const char* bytes, std::size_t size)
{
    if (size > UINT32_MAX)
        return set_add::no_memory;
    std::uint64_t hash = text_hash(bytes, size);
    if (set.slots) {
        // Sure to end, since make_room leaves at least a third of the slots empty.
        for (std::size_t at = hash & set.mask; set.slots[at]; at = (at + 1) & set.mask) {
            const char* kept = set.slots[at];
            if (kept_size(kept) == size &&
                std::memcmp(kept + sizeof(std::uint32_t), bytes, size) == 0)
                return set_add::present;
        }
    }
    if (!make_room(set))
        return set_add::no_memory;
    char* kept = arena_take(set.texts, sizeof(std::uint32_t) + size);
    if (!kept)
        return set_add::no_memory;
    auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(kept, &size32, sizeof size32);
    if (size > 0)
        std::memcpy(kept + sizeof size32, bytes, size);
    // Probes afresh from the hash, because make_room may have changed the mask.
    std::size_t at = hash & set.mask;
    while (set.slots[at])
        at = (at + 1) & set.mask;
    set.slots[at] = kept;
    ++set.count;
    return set_add::added;
}

void text_set_free(text_set& set)
{
    arena_free(set.texts);
    std::free(set.slots);
    set = text_set{};
}
