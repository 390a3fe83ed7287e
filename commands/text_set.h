// A set of byte strings that grows without ever ending the program: an allocation that fails is
// said to the caller, never thrown. Each string is kept once, in an arena of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/text_store.h"

struct text_set {
    const char** slots = nullptr; // each null, or a kept string: its size (4 bytes), then its bytes
    std::size_t mask = 0;
    std::size_t count = 0;
    text_arena texts;
};

enum class set_add : unsigned char {
    added,     // it was not in the set, and now is
    present,   // it was in the set already
    no_memory, // it was not, and there was no memory to add it (the set is as it was)
};

// Adds the `size` bytes at `bytes` (any bytes, NUL included) to the set.
set_add text_set_add(text_set& set, const char* bytes, std::size_t size);

// Gives back all the set's memory and empties it.
void text_set_free(text_set& set);
