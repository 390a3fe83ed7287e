// A set of file identities that grows without ever ending the program: an allocation that fails
// is said to the caller, never thrown.
#pragma once

#include <cstddef>

#include "commands/text_set.h"
#include "engine/file_id.h"

struct id_set {
    file_id* slots = nullptr; // each all 0 (free) or an identity
    std::size_t mask = 0;
    std::size_t count = 0;
};

// Adds `id`, which must not be all 0, to the set.
set_add id_set_add(id_set& set, const file_id& id);

// Whether `id` is in the set.
bool id_set_has(const id_set& set, const file_id& id);

// Gives back the set's memory and empties it.
void id_set_free(id_set& set);
