// A set of file identities that grows without ever ending the program: an allocation that fails
// is said to the caller, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/text_set.h"
#include "engine/file_id.h"

struct id_set {
    void* slots = nullptr; // the identities, in slots of 12 bytes (id_set.cpp)
    std::size_t mask = 0;
    std::size_t count = 0;
    std::uint64_t* devices = nullptr; // the devices met, each once
    std::size_t device_count = 0;
};

// Adds `id` to the set. It costs 12 bytes a slot, the slots at most seven eighths full.
set_add id_set_add(id_set& set, const file_id& id);

// Whether `id` is in the set.
bool id_set_has(const id_set& set, const file_id& id);

// Gives back the set's memory and empties it.
void id_set_free(id_set& set);
